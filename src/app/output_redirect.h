#pragma once
// Agent mode: appends standard output and error (descriptors 1 and 2, so native
// libraries' output too) to quillora.log in the data folder and writes the start
// banner. Any failure leaves output where it was.
void redirect_output_to_log();
