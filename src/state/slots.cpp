#include "state/slots.h"

#include <unistd.h>

// The definitions below stay in this one file and in this order: C++ builds the globals
// of a file top to bottom (array entries ascending) and tears them down in reverse, which
// is the order the run relies on. Moving one of them to another file makes its place in
// the start-up order unspecified.
own_line_ofstream fout_temp;
own_line_ifstream fin_data;
own_line_ofstream fout_data;
own_line_ofstream fout_data1[thread_slots];
own_line_ifstream fin_data1[thread_slots];
own_line_ofstream fout_temp1[thread_slots];
own_line_ofstream fout_temp_x_m[thread_slots];
own_line_ifstream fin_temp_x_m[thread_slots];
own_line_ofstream fout_temp_x;
own_line_ifstream fin_temp_x;

// Allocated by the C library and never freed: it is read once, at the end of the run.
char* newbuffer = getcwd(nullptr, 0);

double start_x[thread_slots], end_x[thread_slots], spent_x[thread_slots], results_x[thread_slots];
double start_0[thread_slots], end_0[thread_slots], spent_0[thread_slots], results_0[thread_slots];
double start1[thread_slots], end1[thread_slots], spent1[thread_slots], results1[thread_slots];
double start0[thread_slots], end0[thread_slots], spent0[thread_slots], results0[thread_slots];
double start2[thread_slots], end2[thread_slots], spent2[thread_slots], results2[thread_slots];

double results_overall_x, results_overall_0, results_overall1, results_overall0, results_overall2;
