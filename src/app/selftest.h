#pragma once
#include "util/json.h"

// Builds the self-test report (never throws; every failure becomes an entry).
Json selftest_report();
// Prints the report to standard output and returns 0 when it passed, else 1.
int selftest();
