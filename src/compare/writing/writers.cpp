#include "compare/writing/writers.h"

namespace compare {
namespace {

const char* view_name(view v) {
    switch (v) {
        case view::threads:
            return "per-thread";
        case view::fleet:
            return "fleet";
        case view::history:
            return "history";
        case view::table:
            break;
    }
    return "table";
}

}  // namespace

const std::vector<writer>& writers() {
    static const std::vector<writer> table = {
        {"text", "default", every_view, nullptr, true, false, write_text},
        {"csv", nullptr, every_view, nullptr, false, false, write_csv},
        {"json", nullptr, every_view, nullptr, false, true, write_json},
        {"html", nullptr, every_view, nullptr, false, true, write_html},
        {"prometheus", "the text exposition format, for node_exporter's textfile collector",
         view_bit(view::table) | view_bit(view::fleet) | view_bit(view::history), "the table, fleet and history views",
         false, false, write_prometheus},
    };
    return table;
}

const writer& writer_named(std::string_view name) {
    for (const writer& w : writers()) {
        if (name == w.name) {
            return w;
        }
    }
    return writers().front();
}

std::vector<std::string> writer_names() {
    std::vector<std::string> names;
    for (const writer& w : writers()) {
        names.emplace_back(w.name);
    }
    return names;
}

std::string writers_help() {
    std::string help;
    for (const writer& w : writers()) {
        if (!help.empty()) {
            help += &w == &writers().back() ? ", or " : ", ";
        }
        help += w.name;
        if (w.note != nullptr) {
            help +=
                std::string(" (") + w.note + (w.views_named != nullptr ? std::string(": ") + w.views_named : "") + ")";
        }
    }
    return help;
}

std::string refusal(const writer& w, view v) {
    if ((w.views & view_bit(v)) != 0) {
        return "";
    }
    return std::string("--format ") + w.name + " writes " + w.views_named + ", not the " + view_name(v) + " view";
}

}  // namespace compare
