#include "driver/option_words.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <string_view>

namespace nuvex {

namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The edits that turn one name into the other, letters compared in any
// case, a swap of two neighbours counting as one ("popmpa" is one from
// "popmap"), as a hurried hand makes them.
std::size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1])) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

std::string_view withoutDashes(std::string_view name) {
    while (name.starts_with('-')) name.remove_prefix(1);
    return name;
}

const OptionWord* findOption(const std::vector<OptionWord>& options, std::string_view name) {
    for (const OptionWord& option : options) {
        if (std::find(option.names.begin(), option.names.end(), name) != option.names.end()) return &option;
    }
    return nullptr;
}

// What the parser takes a word for: an option of either kind, the end of
// the options ("--"), or anything else (a value, an input, "-" for a
// standard stream, "-5").
enum class WordKind { kLong, kShort, kEnd, kOther };

WordKind kindOf(const std::vector<OptionWord>& options, const std::string& word) {
    const auto opens = [](char c) { return c != '-' && c != '!' && c != ' ' && c != '\n'; };
    if (word == "--") return WordKind::kEnd;
    if (word.size() > 2 && word.starts_with("--") && opens(word[2])) return WordKind::kLong;
    if (word.size() > 1 && word[0] == '-' && opens(word[1])) {
        // A negative number is a value, unless an option is named by its digit.
        const bool digit = std::isdigit(static_cast<unsigned char>(word[1])) != 0;
        return digit && findOption(options, word.substr(0, 2)) == nullptr ? WordKind::kOther : WordKind::kShort;
    }
    return WordKind::kOther;
}

// Whether `word` is one of the options, as spelled alone or with its value
// after '=': the parser would take it for a value all the same.
bool namesAnOption(const std::vector<OptionWord>& options, const std::string& word) {
    if (word == "--") return true;
    const WordKind kind = kindOf(options, word);
    if (kind == WordKind::kLong) return findOption(options, word.substr(0, word.find('='))) != nullptr;
    return kind == WordKind::kShort && word.size() == 2 && findOption(options, word) != nullptr;
}

// One option as given, for the words of one given twice.
struct Given {
    const OptionWord* option;
    std::string spelled;
    std::string value;

    std::string said() const { return value.empty() ? spelled : spelled + " " + value; }
};

// The value of the option just read, from the next word, which the parser
// takes whatever it is: an option there ("-o --summary s.tsv") would be
// the name of a file.
std::optional<std::string> takeNext(const std::vector<OptionWord>& options, const std::vector<std::string>& args,
                                    std::size_t& i, Given& given) {
    const std::string how = given.spelled + " " + given.option->value;
    if (i + 1 >= args.size()) return given.spelled + " needs a value after it (" + how + ")";
    const std::string& next = args[i + 1];
    if (namesAnOption(options, next)) {
        return given.spelled + " needs a value after it (" + how + "), not " +
               (next == "--" ? std::string("'--', which ends the options") : "the option " + next);
    }
    given.value = next;
    ++i;
    return std::nullopt;
}

std::string unknownOption(const std::vector<OptionWord>& options, const std::string& word) {
    const std::string near = nearestOption(options, word);
    return "unknown option " + word + (near.empty() ? std::string() : " (did you mean " + near + "?)");
}

std::optional<std::string> longFault(const std::vector<OptionWord>& options, const std::vector<std::string>& args,
                                     std::size_t& i, std::vector<Given>& given) {
    const std::string& word = args[i];
    const std::size_t eq = word.find('=');
    const std::string name = word.substr(0, eq);
    const OptionWord* option = findOption(options, name);
    if (option == nullptr) return unknownOption(options, name);
    Given one{option, name, {}};
    if (option->value.empty()) {
        if (eq != std::string::npos) return name + " is a switch and takes no value, not '" + word.substr(eq + 1) + "'";
    } else if (eq == std::string::npos) {
        if (std::optional<std::string> fault = takeNext(options, args, i, one)) return fault;
    } else if (eq + 1 == word.size()) {
        // The parser would take the next word, the input perhaps, as its value.
        return name + "= has no value after '=': write " + name + "=" + option->value + " or " + name + " " + option->value;
    } else {
        one.value = word.substr(eq + 1);
    }
    given.push_back(std::move(one));
    return std::nullopt;
}

// A word of one dash that spells a long option ("-threads"), which would
// read as a short one with the rest as its value (-t "hreads"): the long
// option meant, or empty.
std::string longWithOneDash(const std::vector<OptionWord>& options, const std::string& word) {
    const std::string_view bare = std::string_view(word).substr(1);
    for (const OptionWord& option : options) {
        for (const std::string& name : option.names) {
            const std::string_view long_ = name.starts_with("--") ? std::string_view(name).substr(2) : std::string_view();
            if (long_.empty() || lower(long_.front()) != lower(bare.front())) continue;
            if (long_ == bare || (bare.size() >= 4 && editDistance(bare, long_) <= 1)) return name;
        }
    }
    return {};
}

std::optional<std::string> shortFault(const std::vector<OptionWord>& options, const std::vector<std::string>& args,
                                      std::size_t& i, std::vector<Given>& given) {
    const std::string& word = args[i];
    if (const std::string meant = word.size() > 2 ? longWithOneDash(options, word) : std::string(); !meant.empty()) {
        const OptionWord* first = findOption(options, word.substr(0, 2));
        const bool takesRest = first != nullptr && !first->value.empty();
        return word + " has one dash: write " + meant +
               (takesRest ? " (" + word + " reads as " + word.substr(0, 2) + " " + word.substr(2) + ")" : std::string());
    }
    // Switches may be run together (-qt t.tsv): each letter an option, the
    // first that takes a value taking the rest of the word, or the next.
    for (std::size_t j = 1; j < word.size(); ++j) {
        const std::string name = std::string("-") + word[j];
        const OptionWord* option = findOption(options, name);
        if (option == nullptr) return j == 1 ? unknownOption(options, word) : "unknown option " + name + " (in " + word + ")";
        Given one{option, name, {}};
        if (option->value.empty()) {
            if (j + 1 < word.size() && word[j + 1] == '=') {
                return name + " is a switch and takes no value, not '" + word.substr(j + 2) + "'";
            }
            given.push_back(std::move(one));
            continue;
        }
        const std::string rest = word.substr(j + 1);
        if (rest.empty()) {
            if (std::optional<std::string> fault = takeNext(options, args, i, one)) return fault;
        } else if (rest.front() == '=') {
            return word + " gives " + name + " the value '" + rest + "': write " + name + " " + rest.substr(1);
        } else {
            one.value = rest;
        }
        given.push_back(std::move(one));
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::string nearestOption(const std::vector<OptionWord>& options, const std::string& word) {
    const std::string_view bare = withoutDashes(word);
    if (bare.empty()) return {};
    // A letter is near only the same letter in the other case (-T for -t);
    // a longer name is near names a slip or two away.
    const std::size_t allowed = bare.size() == 1 ? 0 : bare.size() <= 4 ? 1 : 2;
    std::string nearest;
    std::size_t best = std::numeric_limits<std::size_t>::max();
    for (const OptionWord& option : options) {
        for (const std::string& name : option.names) {
            const std::string_view other = withoutDashes(name);
            if ((other.size() == 1) != (bare.size() == 1)) continue;
            // The same letters in the same case (--R for -R) before any other.
            const std::size_t distance = other == bare ? 0 : editDistance(bare, other) + 1;
            if (distance <= allowed + 1 && distance < best) {
                best = distance;
                nearest = name;
            }
        }
    }
    if (!nearest.empty() || bare.size() < 3) return nearest;
    // The start of a name (--pop): the shortest name it starts.
    for (const OptionWord& option : options) {
        for (const std::string& name : option.names) {
            const std::string_view other = withoutDashes(name);
            if (other.size() <= bare.size() || editDistance(other.substr(0, bare.size()), bare) != 0) continue;
            if (nearest.empty() || name.size() < nearest.size()) nearest = name;
        }
    }
    return nearest;
}

std::optional<std::string> optionWordsFault(const std::vector<OptionWord>& options, const std::vector<std::string>& args) {
    std::vector<Given> given;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const WordKind kind = kindOf(options, args[i]);
        if (kind == WordKind::kEnd) break;  // inputs only from here on
        std::optional<std::string> fault;
        if (kind == WordKind::kLong) fault = longFault(options, args, i, given);
        if (kind == WordKind::kShort) fault = shortFault(options, args, i, given);
        if (fault) return fault;
    }
    // A switch given twice says the same thing twice; an option with a
    // value given twice leaves the user's intent open (which file?).
    for (std::size_t i = 0; i < given.size(); ++i) {
        const Given& second = given[i];
        if (second.option->value.empty() || second.option->several) continue;
        for (std::size_t j = 0; j < i; ++j) {
            const Given& first = given[j];
            if (first.option != second.option) continue;
            const std::string what = first.spelled == second.spelled
                                         ? first.spelled + " is given twice"
                                         : first.spelled + " and " + second.spelled + " are one option, given twice";
            return what + " (" + first.said() + ", then " + second.said() + "): give it once";
        }
    }
    return std::nullopt;
}

}  // namespace nuvex
