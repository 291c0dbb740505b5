// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/program/programfile.h"

#include "ctl/program/duration.h"
#include "link/registers.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

namespace Program {

namespace {

// Completes both "a segment needs one of" and "a segment is one of", so it has to read well after
// either.
constexpr const char* KindKeys = "ramp, hold, step, wait or end";
// The whole range of the register at this rate takes 75 years: every time
// of a ramp stays far inside 64-bit milliseconds.
constexpr double SlowestRate = 0.01;
constexpr const char* DurationForm = "such as \"90s\", \"15min\", \"2h\" or \"1h30min\"";

// Text from the file inside a message: in quotes, control characters as \xNN,
// so that nothing from the file acts on the terminal.
std::string Quoted(std::string_view text) {
    // The cast matters where char is signed: a UTF-8 byte from 0x80 up would be negative there,
    // pass for a control character and index hex out of its bounds. As it is, such bytes are
    // copied unchanged, and 0x1B becomes \x1b.
    std::string quoted = "'";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            constexpr const char* hex = "0123456789abcdef";
            quoted += "\\x";
            quoted += hex[byte >> 4];
            quoted += hex[byte & 15];
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// to_string gives six decimals, of which the trailing zeros go, and then a point left at the end:
// 6553.600000 becomes "6553.6", and 100.000000 becomes "100." and then "100". The erasing stops at
// the point, so the zeros of 100 itself stay.
std::string NumberText(double value) {
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

// Collects the faults of one file, each at the place of what is wrong.
class TReader {
public:
    // In the order they are found, which need not be the file's; ReadProgram sorts them. The list
    // must only grow while a segment is read, because ReadSegment compares its size before and
    // after to tell whether the segment is good.
    std::vector<TFault> Faults;

    // The position is copied out of the node, so a fault stays valid after the parsed table is
    // gone. toml++ counts lines and columns from 1.
    void Fault(const toml::source_region& at, std::string message) {
        Faults.push_back({static_cast<int>(at.begin.line), static_cast<int>(at.begin.column),
                          std::move(message)});
    }

    // A number, or a fault saying what the key wants.
    std::optional<double> Number(const toml::node& node, const std::string& key,
                                 const char* wanted) {
        // Integers count as numbers too, so rate = 100 and rate = 100.0 read alike. TOML also
        // allows inf and nan as floats; they are refused here, and the callers can round and
        // compare without thinking of them.
        const std::optional<double> value = node.is_number() ? node.value<double>() : std::nullopt;
        if (!value || !std::isfinite(*value)) {
            Fault(node.source(), std::string(key) + " wants " + wanted);
            return std::nullopt;
        }
        return value;
    }

    // A set temperature: what RegSetpoint holds, in tenths.
    std::optional<int> Setpoint(const toml::node& node, const std::string& key) {
        const std::optional<double> celsius = Number(node, key, "a temperature, C (a number)");
        if (!celsius)
            return std::nullopt;
        std::uint16_t tenths = 0;
        // The conversion itself decides the range, so what a file may ask for and what the
        // register can hold cannot drift apart.
        if (!SetpointTenths(*celsius, tenths)) {
            Fault(node.source(), std::string(key) + " " + NumberText(*celsius) +
                                     " is out of the set temperature's range, 0 to 6553.5 C");
            return std::nullopt;
        }
        return tenths;
    }

    // A difference of temperatures above 0 (a band, a lag), in tenths.
    std::optional<int> Difference(const toml::node& node, const std::string& key) {
        const std::optional<double> celsius = Number(node, key, "a temperature difference, C");
        if (!celsius)
            return std::nullopt;
        // Rounded first and checked after: 2 C is 20 tenths, 0.06 C is taken as 1 tenth, and 0.04
        // C rounds to 0 and is refused. The check must come before the cast, since casting a
        // double that int cannot hold is undefined.
        const double tenths = std::round(*celsius * 10.0);
        if (!(tenths >= 1.0 && tenths <= 65535.0)) {
            Fault(node.source(), std::string(key) + " " + NumberText(*celsius) +
                                     " is out of range: 0.1 to 6553.5 C");
            return std::nullopt;
        }
        return static_cast<int>(tenths);
    }

    // Takes text only, so hold = 90 is a fault: a bare number has no unit. ParseDuration gives
    // nothing for "0s" as well as for units out of order, as in "30min1h", and both end in the
    // second fault.
    std::optional<long long> Duration(const toml::node& node, const std::string& key) {
        const toml::value<std::string>* text = node.as_string();
        if (!text) {
            Fault(node.source(), std::string(key) + " wants a duration as text, " + DurationForm);
            return std::nullopt;
        }
        const std::optional<long long> ms = ParseDuration(text->get());
        if (!ms)
            Fault(node.source(), Quoted(text->get()) + " is not a duration: " + key +
                                     " wants one above 0, " + DurationForm);
        return ms;
    }

    // One of the words a key takes, as its index in words.
    std::optional<std::size_t> Word(const toml::node& node, const std::string& key,
                                    std::initializer_list<const char*> words) {
        // Returns the position of the exact, case-sensitive match. Callers cast it to an enum or
        // compare it with 0, so the order of words is part of each call's meaning and not just of
        // its message.
        std::string list;
        std::size_t count = 0;
        for (const char* word : words) {
            // Builds the choice for the messages, with a comma between words and "or" before the
            // last: "below", "above" or "within".
            list += count == 0 ? "" : count + 1 == words.size() ? " or " : ", ";
            list += '"';
            list += word;
            list += '"';
            ++count;
        }
        if (const toml::value<std::string>* text = node.as_string()) {
            std::size_t n = 0;
            for (const char* word : words) {
                if (text->get() == word)
                    return n;
                ++n;
            }
            Fault(node.source(), std::string(key) + " " + Quoted(text->get()) + ": " +
                                     std::string(key) + " is " + list);
            return std::nullopt;
        }
        Fault(node.source(), std::string(key) + " wants text: " + list);
        return std::nullopt;
    }

    void ReadTop(const toml::table& top, TProgram& program);
    void ReadSegment(const toml::table& table, TProgram& program, bool last);
};

// Goes on after a fault, so that one reading reports as many as it can. A value that fails leaves
// its field unset or as it was, which does no harm because ReadProgram hands out no program once
// there is a fault.
void TReader::ReadTop(const toml::table& top, TProgram& program) {
    // Only remembered in the loop and read after it, because ReadSegment needs the program's own
    // lag to judge max_wait on a ramp, wherever the keys stand.
    const toml::node* segments = nullptr;
    for (auto&& [key, node] : top) {
        const std::string name(key.str());
        if (name == "name") {
            if (const toml::value<std::string>* text = node.as_string())
                program.Name = text->get();
            else
                Fault(node.source(), "name wants text");
        } else if (name == "start") {
            // An unset StartTenths means the oven's own temperature. A refused number leaves it
            // unset too, but with a fault, so the two cannot be confused. Anything that is not
            // text goes to Setpoint, which faults what is not a number.
            const toml::value<std::string>* text = node.as_string();
            if (text && text->get() == "current")
                program.StartTenths.reset();
            else if (text)
                Fault(node.source(), "start " + Quoted(text->get()) +
                                         ": start is \"current\" or a temperature, C");
            else
                program.StartTenths = Setpoint(node, name);
        } else if (name == "lag") {
            program.LagTenths = Difference(node, name);
        } else if (name == "lost") {
            if (const auto ms = Duration(node, name))
                program.LostMs = *ms;
        } else if (name == "resume_within") {
            if (const auto ms = Duration(node, name))
                program.ResumeWithinMs = *ms;
        } else if (name == "heating") {
            if (const auto word = Word(node, name, {"on", "off"}))
                program.HeatingAtStart = *word == 0;
        } else if (name == "on_stop") {
            if (const auto word = Word(node, name, {"leave", "heating off"}))
                program.OnStop = *word == 0 ? TOnStop::Leave : TOnStop::HeatingOff;
        } else if (name == "segment") {
            segments = &node;
        } else {
            Fault(key.source(), "unknown key " + Quoted(name) +
                                    " (a program has name, start, lag, lost, resume_within, "
                                    "heating, on_stop and [[segment]]s)");
        }
    }
    const toml::array* list = segments ? segments->as_array() : nullptr;
    // Past this check each element is a table, which the unchecked as_table() in the loop below
    // depends on.
    if (segments && (!list || !list->is_array_of_tables())) {
        Fault(segments->source(), "segment wants [[segment]] tables");
        return;
    }
    if (!list || list->empty()) {
        // There is no node to point at, so the fault is put at the start of the file.
        Faults.push_back({1, 1, "the program has no [[segment]]"});
        return;
    }
    for (std::size_t n = 0; n < list->size(); ++n)
        ReadSegment(*list->get(n)->as_table(), program, n + 1 == list->size());
}

// Reads one segment in three steps: find its kind, read each key against that kind, then check the
// keys against each other. The segment joins the program only if none of this added a fault.
void TReader::ReadSegment(const toml::table& table, TProgram& program, bool last) {
    TSegment segment;
    segment.Line = static_cast<int>(table.source().begin.line);
    segment.Column = static_cast<int>(table.source().begin.column);
    // The kind first, so that every other key is judged against it.
    std::vector<std::pair<std::string_view, TSegmentKind>> kinds;
    // The matches are collected in the order of this list, not of the file. A segment with both
    // hold and ramp is therefore told "not both ramp and hold", with the fault placed at hold.
    for (const auto& [name, kind] : {std::pair{"ramp", TSegmentKind::Ramp},
                                     {"hold", TSegmentKind::Hold},
                                     {"step", TSegmentKind::Step},
                                     {"wait", TSegmentKind::Wait},
                                     {"end", TSegmentKind::End}}) {
        if (table.contains(name))
            kinds.emplace_back(name, kind);
    }
    // Without exactly one kind there is nothing to judge the other keys by, so the segment is left
    // here with a single fault.
    if (kinds.empty()) {
        Fault(table.source(), std::string("a segment needs one of ") + KindKeys);
        return;
    }
    if (kinds.size() > 1) {
        Fault(table.get(kinds[1].first)->source(), "a segment is one of " + std::string(KindKeys) +
                                                       ", not both " + std::string(kinds[0].first) +
                                                       " and " + std::string(kinds[1].first));
        return;
    }
    segment.Kind = kinds[0].second;
    const std::string_view kindName = kinds[0].first;
    // Taken before the first key is read; any growth by the end keeps the segment out of the
    // program.
    const std::size_t faultsBefore = Faults.size();

    // These record that a key is present, whether or not its value is good, and where it stands. A
    // band with a bad value thus gets the fault for its value, without a second one saying that
    // band is needed.
    const toml::node* band = nullptr;
    const toml::node* maxWait = nullptr;
    const toml::node* onTimeout = nullptr;
    bool rateOrTime = false;
    for (auto&& [key, node] : table) {
        const std::string name(key.str());
        // False, with a fault at the key, when the segment's kind is not among the owners: "band
        // belongs to a hold or a wait, not to a ramp". The caller then leaves the value unread.
        const auto belongs = [&](std::initializer_list<TSegmentKind> owners, const char* whose) {
            if (std::find(owners.begin(), owners.end(), segment.Kind) != owners.end())
                return true;
            Fault(key.source(), std::string(name) + " belongs to " + whose + ", not to " +
                                    (segment.Kind == TSegmentKind::End ? "an " : "a ") +
                                    std::string(kindName));
            return false;
        };
        if (name == kindName) {
            switch (segment.Kind) {
            case TSegmentKind::Ramp:
            case TSegmentKind::Step:
                if (const auto tenths = Setpoint(node, name))
                    segment.TargetTenths = *tenths;
                break;
            case TSegmentKind::Hold:
                segment.DurationMs = Duration(node, name);
                break;
            case TSegmentKind::Wait:
                if (const auto word = Word(node, name, {"below", "above", "within"}))
                    segment.WaitFor = static_cast<TWaitFor>(*word);
                break;
            case TSegmentKind::End:
                if (const auto word = Word(node, name, {"heating off", "heating on", "hold"}))
                    segment.End = static_cast<TEndAction>(*word);
                break;
            }
        } else if (name == "rate") {
            if (!belongs({TSegmentKind::Ramp}, "a ramp"))
                continue;
            if (rateOrTime) {
                Fault(key.source(), "a ramp has rate or time, not both");
                continue;
            }
            // Set before the value is read, so that a rate that is refused does not also bring the
            // fault for a ramp with neither rate nor time.
            rateOrTime = true;
            if (const auto rate = Number(node, name, "C an hour (a number)")) {
                // 0.01 and above is taken; 0.005 is told the least rate, and 0 or a negative
                // number that a rate must be above 0.
                if (*rate >= SlowestRate)
                    segment.RatePerHour = rate;
                else if (*rate > 0)
                    Fault(node.source(), "rate " + NumberText(*rate) +
                                             ": a ramp's rate is at least 0.01 C an hour");
                else
                    Fault(node.source(),
                          "rate " + NumberText(*rate) + ": a ramp's rate is more than 0 C an hour");
            }
        } else if (name == "time") {
            if (!belongs({TSegmentKind::Ramp}, "a ramp"))
                continue;
            if (rateOrTime) {
                Fault(key.source(), "a ramp has rate or time, not both");
                continue;
            }
            rateOrTime = true;
            // The same field holds a hold's length and a ramp's time; a ramp given by rate leaves
            // it unset.
            segment.DurationMs = Duration(node, name);
        } else if (name == "band") {
            // The comma joins both assignments under the one if, so neither happens for a band on
            // the wrong kind.
            if (belongs({TSegmentKind::Hold, TSegmentKind::Wait}, "a hold or a wait"))
                band = &node, segment.BandTenths = Difference(node, name);
        } else if (name == "lag") {
            if (belongs({TSegmentKind::Ramp}, "a ramp"))
                segment.LagTenths = Difference(node, name);
        } else if (name == "max_wait") {
            if (belongs({TSegmentKind::Ramp, TSegmentKind::Hold, TSegmentKind::Wait},
                        "a ramp, a hold or a wait")) {
                maxWait = &node;
                segment.MaxWaitMs = Duration(node, name);
            }
        } else if (name == "on_timeout") {
            // Not checked against the kind here: it has to come with max_wait, which is itself
            // limited to the kinds that can wait.
            onTimeout = &node;
            if (const auto word = Word(node, name, {"continue", "fail"}))
                segment.OnTimeout = *word == 0 ? TOnTimeout::Continue : TOnTimeout::Fail;
        } else {
            Fault(key.source(), "unknown key " + Quoted(name) + " in a segment");
        }
    }

    // What the keys ask of each other.
    if (segment.Kind == TSegmentKind::Ramp && !rateOrTime)
        Fault(table.source(), "a ramp needs rate (C an hour) or time");
    // The band is missing and has no place of its own, so the fault points at the wait key. That
    // key is sure to be there, since it gave the segment its kind.
    if (segment.Kind == TSegmentKind::Wait && segment.WaitFor == TWaitFor::Within && !band)
        Fault(table.get(kindName)->source(), "wait = \"within\" needs band");
    if (segment.Kind == TSegmentKind::Wait && segment.WaitFor != TWaitFor::Within && band)
        Fault(band->source(), "band belongs to wait = \"within\" (below and above have none)");
    if (onTimeout && !maxWait)
        Fault(onTimeout->source(), "on_timeout needs max_wait");
    // A ramp can also wait through the program's lag: with lag = 5 at the top, max_wait on a ramp
    // without its own lag is accepted. A hold has no such fallback and needs its own band.
    const bool waits =
        segment.Kind == TSegmentKind::Wait || (segment.Kind == TSegmentKind::Hold && band) ||
        (segment.Kind == TSegmentKind::Ramp && (segment.LagTenths || program.LagTenths));
    if (maxWait && !waits)
        Fault(maxWait->source(), std::string("max_wait on a ") + std::string(kindName) +
                                     " that never waits for the oven (a hold waits with band, a "
                                     "ramp with lag)");
    if (segment.Kind == TSegmentKind::End && !last)
        Fault(table.get(kindName)->source(), "end is the last segment");
    if (Faults.size() == faultsBefore)
        program.Segments.push_back(segment);
}

} // namespace

// The same words as the keys in the file. ProgramCheck prints them in its table and as "kind" in
// its JSON, so a change here changes what scripts read.
const char* KindName(TSegmentKind kind) {
    switch (kind) {
    case TSegmentKind::Ramp:
        return "ramp";
    case TSegmentKind::Hold:
        return "hold";
    case TSegmentKind::Step:
        return "step";
    case TSegmentKind::Wait:
        return "wait";
    case TSegmentKind::End:
        return "end";
    }
    return "?";
}

// A ramp's own lag goes before the program's: with 50 tenths at the top, a ramp with 20 gets 20
// and one without gets 50. Other kinds get nothing even if the program has a lag. An n past the
// last segment throws std::out_of_range.
std::optional<int> TProgram::LagOf(std::size_t n) const {
    const TSegment& segment = Segments.at(n);
    if (segment.Kind != TSegmentKind::Ramp)
        return std::nullopt;
    return segment.LagTenths ? segment.LagTenths : LagTenths;
}

// Gives either a program or at least one fault, never both; ProgramCheck tests only for the
// program and reports the faults otherwise.
TProgramRead ReadProgram(std::string_view text) {
    TProgramRead read;
    toml::table top;
    try {
        top = toml::parse(text);
    } catch (const toml::parse_error& error) {
        // The parser stops at the first error in the TOML itself, so such a file yields this one
        // fault, and its keys are not looked at.
        read.Faults.push_back({static_cast<int>(error.source().begin.line),
                               static_cast<int>(error.source().begin.column),
                               std::string(error.description())});
        return read;
    }
    TReader reader;
    TProgram program;
    reader.ReadTop(top, program);
    read.Faults = std::move(reader.Faults);
    // Keys come in the table's order and the checks between keys come last, so the faults need
    // sorting to follow the file. The stable sort keeps those at one place in the order they were
    // found.
    std::stable_sort(read.Faults.begin(), read.Faults.end(), [](const TFault& a, const TFault& b) {
        return std::pair(a.Line, a.Column) < std::pair(b.Line, b.Column);
    });
    if (read.Faults.empty())
        read.Program = std::move(program);
    return read;
}

// Puts the place in front in the form file:line:column, such as "kiln.toml:12:1: end is the last
// segment".
std::string FaultText(std::string_view file, const TFault& fault) {
    return std::string(file) + ":" + std::to_string(fault.Line) + ":" +
           std::to_string(fault.Column) + ": " + fault.Message;
}

} // namespace Program
