// Names and sizes shared by the workloads. Every work file lies in the working directory.
#pragma once

constexpr int name_capacity = 4096;  // size of every buffer a work-file name is formatted into

constexpr char work_name_prefix[] = "data-x86-64-Linux-";
constexpr char low_file_single[] = "data-x86-64-Linux.tmp";  // written by the low-speed write test
constexpr char high_copy_single[] = "data-x86-64-Linux";     // the high-speed write test's copy

constexpr unsigned long long files_per_test = 131072;
constexpr double low_access_count = 25165824.0;   // 16 MiB first pass + 8 MiB second pass
constexpr double high_access_count = 16777216.0;  // the 16 MiB block
