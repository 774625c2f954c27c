// Names and fixed sizes of a run: the work files, the result file, the counts. Every work
// file lies in the working directory.
#pragma once

// Capacity of every stream pool and per-thread table; the thread team is capped to it.
constexpr int thread_slots = 4096;

constexpr int name_capacity = 4096;  // size of every buffer a work-file name is formatted into

constexpr char work_name_prefix[] = "data-x86-64-Linux-";
constexpr char low_file_single[] = "data-x86-64-Linux.tmp";  // written by the low-speed write test
constexpr char high_copy_single[] = "data-x86-64-Linux";     // the high-speed write test's copy

// 2^20 bytes: the MB of the rate lines' MB/s, and the MiB of every size.
constexpr unsigned long long mebibyte = 1ULL << 20;

constexpr unsigned long long files_per_test = 131072;
constexpr unsigned long long low_fill_bytes = 16777216;    // the low-speed work file
constexpr unsigned long long second_pass_start = 8388608;  // also the second pass's length
// A whole test's work on one thread. The rates divide the work really done; these are what
// the progress line counts towards.
constexpr unsigned long long low_accesses_per_test = low_fill_bytes + second_pass_start;
constexpr unsigned long long high_bytes_per_test = low_fill_bytes;  // the high-speed tests move the whole file

// Zone abbreviation, then the asctime text of the start time, which ends in a newline: so
// the name has one just before ".txt". Users' scripts know this name; it never changes.
constexpr char result_name_format[] = "results_drives_Linux_x86 @ %s time %s.txt";
constexpr int result_name_capacity = 1024;

// The keys of --describe's object, schema 1, in the order it writes them: the collections
// keep it as environment.json, and dunmere-compare reads these keys alone from it.
constexpr int describe_schema = 1;
constexpr char environment_file[] = "environment.json";
constexpr const char* environment_keys[] = {
    "schema",       "version",         "kernel",      "os",           "cpu_model",     "processors",
    "memory_bytes", "filesystem",      "mount_point", "mount_source", "mount_options", "device",
    "device_model", "device_firmware", "rotational",  "scheduler",    "device_bytes"};
constexpr int environment_key_count = sizeof environment_keys / sizeof environment_keys[0];
