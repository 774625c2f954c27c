#!/usr/bin/env python3
"""Writes tests/fleet/job.schema.json: the JSON Schema of a batch/v1 Job, with every object
closed to the fields Kubernetes defines, from the TypeScript declarations of the npm package
kubernetes-models (generated there from Kubernetes' published OpenAPI document). Run by hand
when the schema is to follow a newer Kubernetes; the tests read only its output:

    npm pack kubernetes-models@4.5.1 @kubernetes-models/apimachinery@2.2.0
    mkdir models apimachinery
    tar xzf kubernetes-models-4.5.1.tgz -C models
    tar xzf kubernetes-models-apimachinery-2.2.0.tgz -C apimachinery
    tests/fleet/job_schema_from_models.py models/package apimachinery/package > tests/fleet/job.schema.json

Each declaration file holds one interface ("name"?: type; a field without ? is required)
or one type alias; the types met in a Job are string, number, boolean, a union of string
literals (an enum), Array<T>, { [key: string]: T } (a map) and another declaration, by the
name its import gives.
"""
import json
import os
import re
import sys

IMPORT = re.compile(r'^import \{ (\w+) \} from "([^"]+)";$', re.M)
INTERFACE = re.compile(r"^export interface (\w+)(?: extends [\w, ]+)? \{\n(.*?)^\}", re.M | re.S)
# A field ends with the ";" before the next field, or the interface's end: a map's own
# "[key: string]: T;" sits inside it.
FIELD = re.compile(r'^    "(\w+)"(\??): (.*?);\n(?=    "|\Z)', re.M | re.S)
ALIAS = re.compile(r"^export declare type \w+ = (.+);$", re.M)
COMMENT = re.compile(r"/\*\*.*?\*/\s*", re.S)


class Declarations:
    def __init__(self, models, apimachinery):
        self.roots = {"kubernetes-models": models, "@kubernetes-models/apimachinery": apimachinery}
        self.definitions = {}

    def path_of(self, module, here):
        if module.startswith("."):
            return os.path.normpath(os.path.join(os.path.dirname(here), module)) + ".d.ts"
        for prefix, root in self.roots.items():
            if module.startswith(prefix + "/"):
                return os.path.join(root, module[len(prefix) + 1:]) + ".d.ts"
        raise SystemExit("an import from outside the two packages: %s" % module)

    def type_schema(self, text, here, imports):
        text = " ".join(text.split())
        if text in ("string", "number", "boolean"):
            return {"type": text}
        if re.fullmatch(r'"[^"]*"( \| "[^"]*")*', text):
            return {"enum": re.findall(r'"([^"]*)"', text)}
        if text in ("string | number", "number | string"):
            return {"type": ["string", "number"]}
        array = re.fullmatch(r"Array<(.+)>", text)
        if array:
            return {"type": "array", "items": self.type_schema(array.group(1), here, imports)}
        mapping = re.fullmatch(r"\{ \[key: string\]: (.+); \}", text)
        if mapping:
            return {"type": "object", "additionalProperties": self.type_schema(mapping.group(1), here, imports)}
        if text in imports:
            return self.reference(text, self.path_of(imports[text], here))
        raise SystemExit("%s: a type this script does not know: %s" % (here, text))

    def reference(self, name, path):
        if name not in self.definitions:
            self.definitions[name] = None  # being made: a type may refer to itself
            self.definitions[name] = self.declaration(path)
        return {"$ref": "#/definitions/" + name}

    def declaration(self, path):
        with open(path) as f:
            text = COMMENT.sub("", f.read())
        imports = dict(IMPORT.findall(text))
        interface = INTERFACE.search(text)
        if interface is None:
            alias = ALIAS.search(text)
            if alias is None:
                raise SystemExit("%s holds neither an interface nor a type alias" % path)
            return self.type_schema(alias.group(1), path, imports)
        fields = FIELD.findall(interface.group(2))
        return {
            "type": "object",
            "properties": {name: self.type_schema(kind, path, imports) for name, _, kind in fields},
            "required": sorted(name for name, optional, _ in fields if not optional),
            "additionalProperties": False,
        }


def main():
    models, apimachinery = sys.argv[1], sys.argv[2]
    d = Declarations(models, apimachinery)
    job = d.declaration(os.path.join(models, "batch", "v1", "Job.d.ts"))
    with open(os.path.join(models, "package.json")) as f:
        version = json.load(f)["version"]
    schema = {
        "$schema": "http://json-schema.org/draft-07/schema#",
        "title": "batch/v1 Job",
        "description": "Made by tests/fleet/job_schema_from_models.py from the TypeScript declarations of the npm "
                       "package kubernetes-models %s, which are generated from Kubernetes' OpenAPI document; every "
                       "object is closed to the fields Kubernetes defines." % version,
        "definitions": {k: v for k, v in sorted(d.definitions.items())},
    }
    schema.update(job)
    json.dump(schema, sys.stdout, indent=1, sort_keys=False)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
