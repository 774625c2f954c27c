/*
 * Holds the output formats in one constant table and answers from it: the lookup by name, the help
 * text and the refusal of a view. Each row's bit mask says which views it writes, and
 * views_written turns that mask into the words help and refusals share.
 */
#include "compare/writing/writers.h"

namespace compare {

const std::vector<writer>& writers() {
    // Built once and never changed, so references to its rows stay valid after the call.
    static const std::vector<writer> table = {
        {.name = "text", .note = "default", .colours = true, .write = write_text},
        {.name = "csv", .write = write_csv},
        {.name = "json", .thread_lines = true, .write = write_json},
        {.name = "html", .thread_lines = true, .write = write_html},
        {.name = "prometheus",
         .note = "the text exposition format, for node_exporter's textfile collector",
         .views = view_bit(view::table) | view_bit(view::fleet) | view_bit(view::history),
         .write = write_prometheus},
    };
    return table;
}

const writer& writer_named(std::string_view name) {
    for (const writer& w : writers()) {
        if (name == w.name) {
            return w;
        }
    }
    // An unknown name gets the first row, with no error.
    return writers().front();
}

std::vector<std::string> writer_names() {
    std::vector<std::string> names;
    for (const writer& w : writers()) {
        names.emplace_back(w.name);
    }
    return names;
}

std::string views_written(const writer& w) {
    std::vector<const char*> named;
    for (const view_name& v : view_names) {
        if ((w.views & view_bit(v.of)) != 0) {
            named.push_back(v.words);
        }
    }
    // Empty means no limit, which writers_help tests to leave the views out.
    if (named.size() == view_count) {
        return "";
    }
    std::string words = "the ";
    for (std::size_t i = 0; i < named.size(); ++i) {
        // Three names take "", ", " and " and " before them; two take "" and " and ".
        words += i == 0 ? "" : i + 1 == named.size() ? " and " : ", ";
        words += named[i];
    }
    return words + (named.size() == 1 ? " view" : " views");
}

std::string writers_help() {
    std::string help;
    for (const writer& w : writers()) {
        if (!help.empty()) {
            // The last row is known by its address, so w must stay a reference, not a copy.
            help += &w == &writers().back() ? ", or " : ", ";
        }
        help += w.name;
        const std::string views = views_written(w);
        if (w.note != nullptr) {
            help += std::string(" (") + w.note + (views.empty() ? "" : ": " + views) + ")";
        } else if (!views.empty()) {
            help += " (" + views + ")";
        }
    }
    return help;
}

std::string refusal(const writer& w, view v) {
    if ((w.views & view_bit(v)) != 0) {
        return "";
    }
    // A writer of every view has returned above, so views_written has words here.
    return std::string("--format ") + w.name + " writes " + views_written(w) + ", not the " + name_of(v).words +
           " view";
}

}  // namespace compare
