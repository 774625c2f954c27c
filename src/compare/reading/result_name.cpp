#include "compare/reading/result_name.h"

#include <ctime>
#include <string>

#include "compare/ground/run.h"
#include "state/names.h"

namespace compare {
namespace {

// The name's format: its text before the zone, and after the asctime text, which ends in a
// newline.
constexpr std::string_view result_format = result_name_format;
constexpr std::string_view result_prefix = result_format.substr(0, result_format.find("%s"));
constexpr std::string_view result_extension = result_format.substr(result_format.rfind("%s") + 2);
constexpr std::size_t result_suffix_size = 1 + result_extension.size();  // the newline, then ".txt"

}  // namespace

bool is_result_file_name(std::string_view name) {
    return name.size() > result_prefix.size() + result_suffix_size &&
           name.substr(0, result_prefix.size()) == result_prefix && name[name.size() - result_suffix_size] == '\n' &&
           name.substr(name.size() - result_extension.size()) == result_extension;
}

std::string_view result_name_stamp(std::string_view name) {
    if (!is_result_file_name(name)) {
        return name;
    }
    return name.substr(result_prefix.size(), name.size() - result_prefix.size() - result_suffix_size);
}

double time_in_result_name(std::string_view text) {
    constexpr std::string_view between = " time ";
    const std::size_t at = text.rfind(result_prefix);
    if (at == std::string_view::npos) {
        return missing;
    }
    const std::string_view rest = text.substr(at + result_prefix.size());
    const std::size_t zone_end = rest.find(between);
    if (zone_end == std::string_view::npos) {
        return missing;
    }
    const std::string_view zone = rest.substr(0, zone_end);
    if (zone != "UTC" && zone != "GMT") {
        return missing;
    }
    const std::string stamp(rest.substr(zone_end + between.size(), 24));  // "Fri Dec 18 22:55:09 2026"
    std::tm when{};
    const char* end = ::strptime(stamp.c_str(), "%a %b %d %H:%M:%S %Y", &when);
    if (end == nullptr || *end != '\0') {
        return missing;
    }
    return static_cast<double>(::timegm(&when));
}

}  // namespace compare
