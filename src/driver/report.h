// Every line the program prints, grouped in the blocks of a run. Each block goes to the
// console and to the result file (file), with the small differences in wording between
// the two kept here. A line is its text, a newline and a flush.
#pragma once

#include <ostream>
#include <string>

// Start-up and the single-thread phase.
void print_banner(std::ostream& file);
void print_single_header(std::ostream& file);
void print_single_file_handling(std::ostream& file);
void print_low_header(std::ostream& file);
void print_single_low_write(std::ostream& file);
void print_single_low_read(std::ostream& file);
void print_high_header(std::ostream& file);
void print_single_high_read(std::ostream& file);
void print_single_high_write(std::ostream& file);

// Region 1 and its summary.
void print_region1_header(std::ostream& file);
void print_thread_file_handling(std::ostream& file, int t);
void print_region1_summary(std::ostream& file);

// Region 2: low-speed phase, the interim summary in two parts, high-speed phase.
void print_region2_low_header(std::ostream& file);
void print_thread_low_speed(std::ostream& file, int t);
void print_interim_write_part(std::ostream& file);
void print_interim_read_part(std::ostream& file);
void print_region2_high_header(std::ostream& file);
void print_thread_high_speed(std::ostream& file, int t);
void print_high_write_summary(std::ostream& file);
void print_high_read_summary(std::ostream& file);

// Console only. saved says whether every line reached the result file.
void print_closing(bool saved, const std::string& filepath);
