/*
 * Writes a report as CSV in long form: one record for each figure of each run, with the run's own
 * columns repeated on every record. write_csv picks the figures by the report's view, and record
 * lays out one row, passing texts through field and numbers through value_field.
 */
#include "compare/formats.h"
#include "compare/writers.h"

namespace compare {
namespace {

// RFC 4180: CRLF between records; a field with a comma, a quote or a line break is quoted,
// its quotes doubled.
std::string field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    // The text a,"b" comes out as "a,""b""": one quote opens it, each inner quote is doubled, and
    // one closes it.
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

std::string value_field(double value) { return has(value) ? figure_text(value) : ""; }

// The nine fields must keep the order of the header line in write_csv.
void record(std::ostream& out, const run& r, const std::string& figure, const std::string& unit, double value) {
    out << field(r.label) << ',' << field(r.path) << ',' << r.threads << ',' << field(r.version) << ','
        << (r.transcript ? "transcript" : "result file") << ',' << (r.complete ? "yes" : "no") << ',' << field(figure)
        << ',' << field(unit) << ',' << value_field(value) << "\r\n";
}

}  // namespace

void write_csv(std::ostream& out, const report& r) {
    out << "label,path,threads,version,source,complete,figure,unit,value\r\n";
    for (const run& one : r.runs) {
        if (r.shown != view::threads) {
            // figure_at goes through all the tests of one kind before the next: with five tests, f
            // = 7 is kind 7 / 5 = 1 (overall) and test 7 % 5 = 2.
            for (std::size_t f = 0; f < figure_count; ++f) {
                record(out, one, figure_key(figure_at(f)), figure_unit(figure_at(f)), one.figure(figure_at(f)));
            }
            continue;
        }
        for (const test t : all_tests) {
            const thread_spread& spread = one.spread(t);
            const std::string prefix = std::string("threads.") + test_key(t) + ".";
            // A run read without its detail still gets these records: spread() then gives an empty
            // spread, whose missing values become empty fields.
            for (const spread_statistic& s : spread_statistics()) {
                record(out, one, prefix + s.key, s.in_rate_unit ? rate_unit(t) : "ratio", spread.*(s.member));
            }
            record(out, one, prefix + "overall", rate_unit(t), one.overall[index(t)]);
        }
    }
}

}  // namespace compare
