#pragma once
#include <string>
#include <utility>
#include <vector>

// Components of the audio side that load at run time, each with "" when it works
// or the error text when it does not (self-test load check).
std::vector<std::pair<std::string, std::string>> check_audio_components();

// Number of PortAudio devices with at least one input channel; throws
// std::runtime_error with PortAudio's message on failure.
int count_input_devices();
