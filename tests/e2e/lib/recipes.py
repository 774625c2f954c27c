"""The fleet recipes as the tests read them."""
import os

import yaml

FLEET = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "fleet")


def job_container():
    """The one container of the Kubernetes Job's pods, as job.yaml gives it: in the desired
    state of the Job's pod template, under the Job's own (the field names are Kubernetes')."""
    with open(os.path.join(FLEET, "kubernetes", "job.yaml")) as f:
        job = yaml.safe_load(f)
    return job["spec"]["template"]["spec"]["containers"][0]
