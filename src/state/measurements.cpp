/*
 * Defines the storage behind the run's shared values; at namespace scope, those without an
 * initializer start at zero, and buffer starts as a null pointer.
 */
#include "state/measurements.h"

int threads;
int region1_team, region2_team;
char resultfile[result_name_capacity];

double start_single_x, end_single_x, spent_single_x, result_single_x;
double start_single0, end_single0, spent_single0, result_single0;
double start_single2, end_single2, spent_single2, result_single2;
double start_single, end_single, spent_single, result_single;
double start_single1, end_single1, spent_single1, result_single1;

bool drive_mode = false;
char* buffer;
long long size0;
unsigned long long position;
char char8;
