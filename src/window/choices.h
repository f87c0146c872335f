#pragma once
// The choices the window page offers: hold keys, speech models and languages,
// each as (value, label) in the order the page lists them. Any thread.
#include <string>
#include <utility>
#include <vector>

#include "util/json.h"

using Choices = std::vector<std::pair<std::string, std::string>>;

const Choices& hotkey_choices();
const Choices& model_choices();
const Choices& language_choices();

// [{"v": value, "label": label}, ...] as the page reads them.
Json choices_json(const Choices& choices);
