#include "compare/reading/parse.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "compare/ground/spelling.h"
#include "compare/reading/checks.h"
#include "compare/reading/result_name.h"
#include "report/lines.h"

namespace compare {
namespace {

// Lines one at a time; a last line without its newline was cut off and is not a line.
class line_reader {
  public:
    explicit line_reader(std::string_view text) : text_(text) { find(); }
    bool at_end() const { return !has_line_; }
    std::string_view cut_line() const { return text_.substr(position_); }  // what follows the last newline
    std::string_view line() const { return line_; }
    std::size_t number() const { return number_; }
    void advance() {
        position_ += line_.size() + 1;
        find();
    }

  private:
    void find() {
        ++number_;
        const char* start = text_.data() + position_;
        const void* newline = std::memchr(start, '\n', text_.size() - position_);
        has_line_ = newline != nullptr;
        line_ = has_line_ ? std::string_view(start, static_cast<const char*>(newline) - start) : std::string_view();
    }
    std::string_view text_;
    std::size_t position_ = 0;
    std::size_t number_ = 0;
    std::string_view line_;
    bool has_line_ = false;
};

bool begins_with(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

bool take_prefix(std::string_view& rest, std::string_view head) {
    if (!begins_with(rest, head)) {
        return false;
    }
    rest.remove_prefix(head.size());
    return true;
}

template <typename value_type>
bool whole_number(std::string_view text, value_type& value) {
    if (text.empty()) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// The stream's default form: 6 digits, an exponent past them, inf and nan spelt so.
bool printed_double(std::string_view text, double& value) {
    if (text.substr(0, 1) == "+") {
        return false;
    }
    return whole_number(text, value);
}

// A line against one definition. A thread prefix must carry `want_thread` unless it is -1.
struct matched {
    int thread = -1;
    int count = 0;
    double value = missing;
};
bool match(std::string_view line, const line_def& def, const text_form& form, int want_thread, matched& m) {
    std::string_view rest = line;
    if (def.thread_prefix) {
        if (!take_prefix(rest, thread_prefix_head)) {
            return false;
        }
        const std::size_t space = rest.find(' ');
        if (space == std::string_view::npos || !whole_number(rest.substr(0, space), m.thread) || m.thread < 0 ||
            (want_thread >= 0 && m.thread != want_thread) || (space > 1 && rest[0] == '0')) {
            return false;
        }
        rest.remove_prefix(space + 1);
    }
    if (!take_prefix(rest, form.head)) {
        return false;
    }
    const std::string_view tail = form.tail;
    if (def.value == line_value::nothing) {
        return rest == tail;
    }
    if (rest.size() < tail.size() || rest.substr(rest.size() - tail.size()) != tail) {
        return false;
    }
    rest.remove_suffix(tail.size());
    if (def.value == line_value::count) {
        return whole_number(rest, m.count) && m.count >= 0 && (rest.size() == 1 || rest[0] != '0');
    }
    return printed_double(rest, m.value);
}

std::string expected_text(const line_def& def, const text_form& form, int thread) {
    std::string text = "\"";
    if (def.thread_prefix) {
        text += thread_prefix_head;
        text += thread >= 0 ? std::to_string(thread) : "<thread>";
        text += ' ';
    }
    if (form.head.data() == product_line) {
        text += product_head;
        text += "<version>.\"";
        return text;
    }
    text += form.head;
    if (def.value == line_value::count) {
        text += "<count>";
    } else if (def.value != line_value::nothing) {
        text += "<number>";
    }
    text += form.tail;
    text += '"';
    return text;
}

class reader {
  public:
    reader(std::string_view text, const parse_options& options, run& out, parse_error& error)
        : lines_(text), options_(options), out_(out), error_(error) {}

    bool read() {
        out_.transcript = !lines_.at_end() && lines_.line().empty();
        for (const block_def& def : block_table) {
            if (!read_block(def)) {
                return false;
            }
            if (def.number == block::banner && !ended_) {
                read_mode_line();
            }
            if (ended_) {
                finish_run(out_, thread_lines_, options_);
                return true;
            }
        }
        out_.complete = true;
        if (!read_end()) {
            return false;
        }
        finish_run(out_, thread_lines_, options_);
        return true;
    }

  private:
    const text_form& form_of(const line_def& def) const { return out_.transcript ? def.console : def.file; }

    // The console's messages may stand between any two lines of a transcript.
    void skip_messages() {
        if (!out_.transcript) {
            return;
        }
        for (; !lines_.at_end(); lines_.advance()) {
            const std::string_view line = lines_.line();
            if (line != message_read_stream_unopened && line != message_cannot_open && line != message_failed) {
                return;
            }
            const std::string flag = std::string("the run reported: ") + std::string(line);
            if (std::find(out_.flags.begin(), out_.flags.end(), flag) == out_.flags.end()) {
                out_.flags.push_back(flag);
            }
        }
    }

    bool fail(const std::string& expected) {
        error_.line = lines_.number();
        error_.expected = expected;
        if (!lines_.at_end()) {
            error_.found = "\"" + printable(lines_.line()) + "\"";
        } else if (lines_.cut_line().empty()) {
            error_.found = "end of file";
        } else {
            error_.found = "\"" + printable(lines_.cut_line()) + "\" and no newline";
        }
        return false;
    }

    void end_early(const block_def& def) {
        ended_ = true;
        out_.flags.push_back("incomplete: the input ends at line " + std::to_string(lines_.number()) + ", in " +
                             def.name);
    }

    bool read_block(const block_def& def) {
        block_number_ = static_cast<int>(def.number);
        if (def.per_thread) {
            return read_thread_blocks(def);
        }
        return read_lines(def, -1);
    }

    // Every line of one block; for a thread's block, every prefixed line names `thread`.
    bool read_lines(const block_def& def, int thread) {
        thread_line current[2] = {{thread, {}}, {thread, {}}};
        double last_millions = missing;
        for (int i = 0; i < def.line_count; ++i) {
            const line_def& line = def.lines[i];
            const text_form& form = form_of(line);
            if (!form.printed()) {
                continue;
            }
            skip_messages();
            if (lines_.at_end()) {
                if (out_.version.empty()) {
                    return fail(expected_text(line, form, thread));  // not a run at all: no product line
                }
                keep_thread(def, current, thread);
                end_early(def);
                return true;
            }
            matched m;
            if (form.head.data() == product_line) {
                if (!read_product_line()) {
                    return fail(expected_text(line, form, thread));
                }
            } else if (!match(lines_.line(), line, form, thread, m)) {
                return fail(expected_text(line, form, thread));
            }
            take(def, line, m, current, last_millions);
            lines_.advance();
        }
        keep_thread(def, current, thread);
        return true;
    }

    // A run of drive mode says so after its banner, a blank line after; a run without the
    // line is the benchmark's own.
    void read_mode_line() {
        skip_messages();
        if (lines_.at_end() || lines_.line() != drive_mode_line) {
            return;
        }
        out_.drive_mode = true;
        lines_.advance();
        if (!lines_.at_end() && lines_.line().empty()) {
            lines_.advance();
        }
    }

    bool read_product_line() {
        std::string_view rest = lines_.line();
        if (!take_prefix(rest, product_head) || rest.size() < 2 || rest.back() != '.') {
            return false;
        }
        rest.remove_suffix(1);
        if (rest.find_first_of(" \t") != std::string_view::npos) {
            return false;
        }
        out_.version = std::string(rest);
        return true;
    }

    // One block per thread of the team, in the order they finished; the count and the
    // thread numbers are checked once the next block begins.
    bool read_thread_blocks(const block_def& def) {
        const line_def& first = def.lines[0];
        std::vector<int> seen;
        for (;;) {
            skip_messages();
            matched m;
            if (lines_.at_end()) {
                // With the whole team there, the input ended before the next block.
                if (static_cast<int>(seen.size()) == out_.threads) {
                    check_team(out_, def.name, seen);
                    end_early(definition_of(static_cast<block>(block_number_ + 1)));
                } else {
                    end_early(def);
                }
                return true;
            }
            if (!match(lines_.line(), first, form_of(first), -1, m)) {
                // A line of a thread that does not fit is an error, not the end of the team.
                if (seen.empty() || begins_with(lines_.line(), thread_prefix_head)) {
                    return fail(expected_text(first, form_of(first), -1));
                }
                break;
            }
            seen.push_back(m.thread);
            if (!read_lines(def, m.thread)) {
                return false;
            }
            if (ended_) {
                return true;
            }
        }
        check_team(out_, def.name, seen);
        return true;
    }

    void take(const block_def& def, const line_def& line, const matched& m, thread_line (&current)[2],
              double& last_millions) {
        if (line.value == line_value::count) {
            out_.threads = m.count;
            return;
        }
        if (line.value == line_value::nothing) {
            return;
        }
        const test t = line.figure == 0 ? def.first : def.second;
        check_is_number(out_, {def.scope, t, current[line.figure].thread}, line.value == line_value::improvement,
                        m.value);
        if (line.value == line_value::improvement) {
            out_.improvement[index(t)] = m.value;
            return;
        }
        if (line.value == line_value::millions) {
            last_millions = m.value;
        } else if (line.value == line_value::megabytes) {
            check_megabytes(out_, {def.scope, t, current[line.figure].thread}, m.value, last_millions);
        }
        time_and_rate* target = nullptr;
        if (def.scope == block_scope::single) {
            target = &out_.single[index(t)];
        } else if (def.scope == block_scope::thread) {
            target = &current[line.figure].figures;
        }
        if (line.value == line_value::seconds) {
            if (target != nullptr) {
                target->spent = m.value;
            }
        } else if (line.value == rate_value_of(t)) {
            (target != nullptr ? target->rate : out_.overall[index(t)]) = m.value;
        }
    }

    void keep_thread(const block_def& def, const thread_line (&current)[2], int thread) {
        if (def.scope != block_scope::thread || thread < 0) {
            return;
        }
        const test tests[2] = {def.first, def.second};
        for (int figure = 0; figure < (def.first == def.second ? 1 : 2); ++figure) {
            if (current[figure].figures.complete()) {
                thread_lines_[index(tests[figure])].push_back(current[figure]);
            }
        }
    }

    // After block 19: the result file ends; a transcript has the closing lines, which name
    // the result file (its name holds a newline, so it takes two lines) and wait for Enter.
    bool read_end() {
        if (out_.transcript) {
            skip_messages();
            // Drive mode's console names, after the last block, each test it could not show
            // served by the drive; the run's record says the same, figure by figure.
            while (out_.drive_mode && !lines_.at_end() && begins_with(lines_.line(), drive_doubt_head)) {
                lines_.advance();
            }
            if (lines_.at_end()) {
                return true;
            }
            // The saved line names the result file, whose name holds a newline: so the
            // closing lines are found from the prompt back. Without the saved line (the
            // name went to the error console) the two blank lines come at once.
            const std::string_view line = lines_.line();
            const bool names_file = begins_with(line, saved_head) || begins_with(line, unsaved_head);
            if (!names_file && !line.empty()) {
                return fail(std::string("\"") + saved_head + "<path>\"");
            }
            if (names_file) {
                out_.time = time_in_result_name(line);
                while (!lines_.at_end() && lines_.line() != exit_prompt) {
                    lines_.advance();
                }
                if (!lines_.at_end()) {
                    lines_.advance();
                }
            } else {
                for (const char* closing : {"", "", exit_prompt}) {
                    if (lines_.at_end()) {
                        return true;
                    }
                    if (lines_.line() != closing) {
                        return fail(std::string("\"") + closing + "\"");
                    }
                    lines_.advance();
                }
            }
        }
        // Blank lines after the run are a terminal's (Enter pressed at the prompt, a copy's
        // last line); anything else after it, a last line without its newline too, is not the
        // run's.
        std::size_t blank_lines = 0;
        for (; !lines_.at_end() && lines_.line().empty(); lines_.advance()) {
            ++blank_lines;
        }
        if (blank_lines > 0 && lines_.at_end() && lines_.cut_line().empty()) {
            out_.notes.push_back(std::to_string(blank_lines) + (blank_lines == 1 ? " blank line" : " blank lines") +
                                 " after the run, left out");
        }
        if (!lines_.at_end() || !lines_.cut_line().empty()) {
            return fail("the end of the run");
        }
        return true;
    }

    line_reader lines_;
    const parse_options& options_;
    run& out_;
    parse_error& error_;
    std::array<std::vector<thread_line>, test_count> thread_lines_;
    int block_number_ = 0;
    bool ended_ = false;
};

}  // namespace

bool parse_run(std::string_view text, const parse_options& options, run& out, parse_error& error) {
    // A copy from a terminal may end its lines in CRLF: the benchmark prints no carriage
    // return, so each one before a line feed is the copy's.
    std::string mended;
    const bool crlf = text.find("\r\n") != std::string_view::npos;
    if (crlf) {
        mended.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
                mended += text[i];
            }
        }
        text = mended;
    }
    bool read = reader(text, options, out, error).read();
    // A copy whose last line lost its newline is the whole run when, given it back, it is
    // complete; a run cut off in a line stays the incomplete run it is.
    if (!text.empty() && text.back() != '\n' && (!read || !out.complete)) {
        const std::string ended = std::string(text) + '\n';
        run whole;
        parse_error unused;
        if (reader(ended, options, whole, unused).read() && whole.complete) {
            out = std::move(whole);
            out.notes.push_back("no newline at its end, read as if it had one");
            read = true;
        }
    }
    if (read && crlf) {
        out.notes.insert(out.notes.begin(), "CRLF line endings, read as the benchmark's LF");
    }
    return read;
}

}  // namespace compare
