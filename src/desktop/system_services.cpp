/*
 * Turns a permission record into JSON, writing null for each unknown answer and mac as it is.
 */
#include "desktop/system_services.h"

namespace {
Json maybe(const std::optional<bool>& v) {
    return v ? Json(*v) : Json(nullptr);
}
}  // namespace

Json permissions_json(const Permissions& p) {
    return Json{{"mic", maybe(p.mic)}, {"ax", maybe(p.ax)}, {"input", maybe(p.input)}, {"mac", p.mac}};
}
