/*
 * Turns JSON text into simdjson DOM values and reads typed values out of them, throwing JsonError
 * with a user-facing message on any mismatch. FastDocument parses a whole text, and readPaddedFile
 * loads a file straight into the padded buffer the parser needs. JsonSplitter is a byte-level
 * state machine that cuts one top-level array or object, fed in chunks through take(), into pieces
 * of one element or member each, so that each can be parsed alone. JsonPieceReader then parses
 * those pieces strictly or with simdjson. Unless damage fails, a break in the grammar makes the
 * splitter drop the piece and skip to the next line laid out like a new element or member.
 */
#include "Platform/Core/FastJson.h"

#include "Platform/Core/AtomicFile.h"

#include <array>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace vt::json {

namespace {

[[noreturn]] void fail(const std::string& message) {
    throw JsonError(message);
}

constexpr bool isWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

constexpr std::string_view byteOrderMarkText = "\xEF\xBB\xBF";

// A byte that JSON text holds nowhere: a control character, but the white space between values.
constexpr bool isStrayControl(char c) {
    // Tab, line feed and carriage return are the only bytes below 0x20 it lets through.
    return static_cast<unsigned char>(c) < 0x20 && !isWhiteSpace(c);
}

// The position of the first quote, backslash or control character (which a string must escape) in
// text from at (or its end).
std::size_t skipPlainText(std::string_view text, std::size_t at) {
    // It stops at control bytes as well, so the string loop sees each of them alone and can treat
    // it as damage.
    while (at < text.size() && text[at] != '"' && text[at] != '\\' &&
           static_cast<unsigned char>(text[at]) >= 0x20)
        ++at;
    return at;
}

// The position of the first quote, bracket or stray control character in text from at (or its end).
std::size_t skipInnerText(std::string_view text, std::size_t at) {
    // The table is built at compile time and marks the quote, the four brackets and the control
    // bytes other than white space. Commas and backslashes stay unmarked: inside a nested value a
    // comma cannot end a piece, and backslashes matter only inside strings, which begin at a
    // marked quote.
    static constexpr auto marks = [] {
        std::array<bool, 256> table{};
        for (unsigned char c : std::string_view("\"[]{}"))
            table[c] = true;
        for (int c = 0; c < 0x20; ++c)
            table[static_cast<std::size_t>(c)] = isStrayControl(static_cast<char>(c));
        return table;
    }();
    while (at < text.size() && !marks[static_cast<unsigned char>(text[at])])
        ++at;
    return at;
}

} // namespace

FastDocument::FastDocument(std::string_view text) {
    // With realloc_if_needed true, simdjson copies the text into a padded buffer of its own, since
    // a plain view may end without the padding the parser reads past.
    auto parsed = parser.parse(text.data(), text.size(), true);
    if (parsed.error())
        fail(std::string("The data is not valid JSON: ") + simdjson::error_message(parsed.error()));
    rootValue = parsed.value_unsafe();
}

void FastDocument::parsePadded(const simdjson::padded_string& text) {
    auto parsed = parser.parse(text);
    if (parsed.error())
        fail(std::string("The data is not valid JSON: ") + simdjson::error_message(parsed.error()));
    rootValue = parsed.value_unsafe();
}

std::optional<simdjson::padded_string> readPaddedFile(const std::filesystem::path& path) {
    const int fd = openFileToRead(path);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    std::optional<simdjson::padded_string> text;
    // The buffer is sized from fstat on the open descriptor; a failed fstat leaves text empty and
    // the function returns nothing.
    if (::fstat(fd, &info) == 0)
        text.emplace(static_cast<std::size_t>(info.st_size));
    if (text && !text->data())
        text.reset(); // no memory for it
    // The size it had when opened: a file that grows meanwhile is read no further, one that
    // shrinks is unreadable now.
    for (std::size_t have = 0; text && have < text->size();) {
        const ssize_t got = ::read(fd, text->data() + have, text->size() - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            text.reset();
        else
            have += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return text;
}

double toDouble(FastValue value) {
    switch (value.type()) {
    case simdjson::dom::element_type::INT64:
        // Integers are rounded to the nearest double, so beyond 2^53 precision is lost: 2^64 − 1
        // reads as 2^64.
        return static_cast<double>(value.get_int64().value_unsafe());
    case simdjson::dom::element_type::UINT64:
        return static_cast<double>(value.get_uint64().value_unsafe());
    case simdjson::dom::element_type::DOUBLE:
        return value.get_double().value_unsafe();
    default:
        fail("Expected a number");
    }
}

float toFloat(FastValue value) {
    return floatFromDouble(toDouble(value));
}

std::int64_t toInt(FastValue value) {
    switch (value.type()) {
    case simdjson::dom::element_type::INT64:
        return value.get_int64().value_unsafe();
    case simdjson::dom::element_type::UINT64:
        return integerFromUnsigned(value.get_uint64().value_unsafe());
    case simdjson::dom::element_type::DOUBLE:
        return integerFromDouble(value.get_double().value_unsafe());
    default:
        fail("Expected an integer");
    }
}

bool toBool(FastValue value) {
    if (!value.is_bool())
        fail("Expected true or false");
    return value.get_bool().value_unsafe();
}

std::string toString(FastValue value) {
    if (!value.is_string())
        fail("Expected a string");
    return std::string(value.get_string().value_unsafe());
}

Uuid toUuid(FastValue value) {
    if (!value.is_string())
        fail("Expected a string");
    auto uuid = Uuid::parse(value.get_string().value_unsafe());
    if (!uuid)
        fail("Expected a UUID string");
    return *uuid;
}

std::vector<float> toFloats(FastValue value) {
    auto elements = requireArray(value);
    std::vector<float> result;
    result.reserve(elements.size());
    for (FastValue element : elements)
        result.push_back(toFloat(element));
    return result;
}

simdjson::dom::array requireArray(FastValue value) {
    if (!value.is_array())
        fail("Expected an array");
    return value.get_array().value_unsafe();
}

simdjson::dom::object requireObject(FastValue value) {
    if (!value.is_object())
        fail("Expected an object");
    return value.get_object().value_unsafe();
}

FastObjectReader::FastObjectReader(FastValue value) : object(requireObject(value)) {}

std::optional<FastValue> FastObjectReader::find(std::string_view key) const {
    std::optional<FastValue> found;
    // Every field is scanned and the last match is kept, so a duplicated key gives the later
    // value: {"a": 1, "a": 2} gives 2. A null counts as missing: {"a": null} gives nothing, and
    // require() throws for it.
    for (auto field : object)
        if (field.key == key)
            found = field.value;
    if (found && found->is_null())
        return std::nullopt;
    return found;
}

FastValue FastObjectReader::require(std::string_view key) const {
    auto value = find(key);
    if (!value)
        fail("Missing key \"" + std::string(key) + "\"");
    return *value;
}

std::optional<double> FastObjectReader::optionalDouble(std::string_view key) const {
    // Only an absent or null key gives nothing; a value of the wrong type throws.
    auto value = find(key);
    return value ? std::optional(toDouble(*value)) : std::nullopt;
}

std::optional<bool> FastObjectReader::optionalBool(std::string_view key) const {
    auto value = find(key);
    return value ? std::optional(toBool(*value)) : std::nullopt;
}

std::optional<std::string> FastObjectReader::optionalString(std::string_view key) const {
    auto value = find(key);
    return value ? std::optional(toString(*value)) : std::nullopt;
}

// MARK: Splitting a document into its pieces

JsonSplitter::JsonSplitter(Container container, Damage damage) : container(container), damage(damage) {}

void JsonSplitter::beginPiece() {
    // An object's piece is its member wrapped in braces, so "a": 1 becomes {"a": 1}; an array's
    // piece is the element after one space. Either way each piece is a JSON text of its own.
    current.assign(container == Container::array ? " " : "{");
    pieceHasValue = false;
    state = State::inPiece;
}

void JsonSplitter::endPiece() {
    if (container == Container::object)
        current += '}';
    pieceReady = true;
}

bool JsonSplitter::startSkipping() {
    if (damage == Damage::fails)
        return false;
    state = State::skipping;
    damageFound = true;
    // The bytes before the break may have left a string or bracket open, so the counts start
    // afresh; lineStart 0 means a newline must come before a new start is recognised.
    inString = escaped = false;
    depth = 0;
    lineStart = 0;
    return true;
}

// The layout's lines: "\n  {" begins an element, "\n  \"" a member, "\n]" or "\n}" closes.
bool JsonSplitter::skipTo(char c) {
    const char first = container == Container::array ? '{' : '"';
    const char closer = container == Container::array ? ']' : '}';
    if (lineStart == 3 && c == first) {
        beginPiece();
        return true;
    }
    if (lineStart == 1 && c == closer) {
        state = State::closed;
        return true;
    }
    // lineStart is 1 after "\n", 2 after "\n " and 3 after "\n  "; any other byte, a third space
    // included, resets it to 0, so only an element or member indented by exactly two spaces starts
    // a piece.
    lineStart = c == '\n' ? 1 : (lineStart == 1 || lineStart == 2) && c == ' ' ? lineStart + 1 : 0;
    return false;
}

// Returns how many bytes of text it used. It stops just past the comma or closer that ends a
// piece, at the byte where damage was found, or at the end of text, and the caller calls again
// with the rest. take("[10,20]") returns 4 with the piece " 10"; then take("20]") returns 3 with "
// 20" and the state closed.
std::size_t JsonSplitter::take(std::string_view text) {
    if (pieceReady || damageFound) {
        // A piece given out by the last call, finished or dropped, is cleared now; after a comma
        // the state is still inPiece, so the next piece begins at once.
        pieceReady = damageFound = false;
        current.clear();
        if (state == State::inPiece)
            beginPiece();
    }
    const char opener = container == Container::array ? '[' : '{';
    const char closer = container == Container::array ? ']' : '}';
    std::size_t i = 0;
    // Bytes of the piece are copied in runs: from runStart up to the byte being looked at.
    std::size_t runStart = 0;
    auto flushRun = [&](std::size_t end) {
        if (state == State::inPiece && end > runStart)
            current.append(text.data() + runStart, end - runStart);
    };
    // Where the grammar breaks: the piece so far is given out as dropped and the search for the
    // next one starts at this byte, or the text fails.
    auto damaged = [&](const char* what) {
        flushRun(i);
        if (!startSkipping())
            fail(std::string("The data is not valid JSON: ") + what);
        return i;
    };
    while (i < text.size()) {
        const char c = text[i];
        switch (state) {
        case State::start:
            // A byte order mark may open the text, as the strict reader allows.
            if (!startedText && byteOrderMark < byteOrderMarkText.size() &&
                c == byteOrderMarkText[byteOrderMark]) {
                // The mark is counted in a member, so it may arrive split across calls; it is
                // accepted only before the first other byte, and only once.
                ++byteOrderMark;
                ++i;
                continue;
            }
            // A partial mark fails: two matching bytes followed by "[" leave byteOrderMark at 2.
            // Errors before the opener always throw, whatever the damage mode.
            if (byteOrderMark % byteOrderMarkText.size() != 0)
                fail("The data is not valid JSON: a broken byte order mark");
            startedText = true;
            if (c == opener) {
                state = State::open;
            } else if (!isWhiteSpace(c)) {
                fail(container == Container::array ? "Expected an array" : "Expected an object");
            }
            ++i;
            continue;
        case State::open:
            if (isWhiteSpace(c)) {
                ++i;
                continue;
            }
            if (c == closer) {
                state = State::closed;
                ++i;
                continue;
            }
            beginPiece();
            runStart = i;
            continue; // the byte belongs to the piece
        case State::skipping:
            if (skipTo(c) && state == State::inPiece) {
                runStart = i;
                continue; // the byte begins the piece, and is read as its first
            }
            ++i;
            continue;
        case State::closed:
            if (!isWhiteSpace(c))
                return damaged("text after the end");
            ++i;
            continue;
        case State::inPiece:
            break;
        }
        if (inString) {
            // A raw control byte in a string is damage only with Damage::skipped; other modes hand
            // it to continuesString like any other byte.
            if (static_cast<unsigned char>(c) < 0x20 && damage == Damage::skipped)
                return damaged("a control character in a string");
            inString = continuesString(c, escaped);
            ++i;
            // The byte after a backslash must be looked at alone; otherwise plain bytes up to the
            // next quote, backslash or control byte are jumped over.
            if (!escaped && inString)
                i = skipPlainText(text, i);
            continue;
        }
        if (depth > 0 && pieceHasValue) {
            // Inside a value only brackets and strings matter: the rest is skipped in one go.
            i = skipInnerText(text, i);
            if (i == text.size())
                break;
        }
        const char structural = text[i];
        switch (structural) {
        case '"':
            inString = true;
            pieceHasValue = true;
            break;
        case '[':
        case '{':
            ++depth;
            pieceHasValue = true;
            break;
        case ']':
        case '}':
        case ',':
            // Inside a nested value only the depth is counted: a comma there separates inner
            // items, and the kind of bracket is not matched.
            if (depth > 0) {
                if (structural != ',')
                    --depth;
                break;
            }
            if (structural != ',' && structural != closer)
                return damaged("a bracket does not match");
            // A comma or closer with nothing before it, as in "[1,]" or "[1,,2]", is a missing
            // value; an empty container never reaches this point because the open state handles
            // it.
            if (!pieceHasValue)
                return damaged("a value is missing");
            // The comma or closer itself stays out of the piece, and returning i + 1 consumes it.
            flushRun(i);
            endPiece();
            if (structural == closer)
                state = State::closed;
            return i + 1;
        default:
            if (isStrayControl(structural) && damage == Damage::skipped)
                return damaged("a control character");
            if (!isWhiteSpace(structural))
                pieceHasValue = true;
            break;
        }
        ++i;
    }
    flushRun(i);
    return i;
}

void JsonSplitter::finish() const {
    // Text that ends while damage is being skipped fails too, even in a mode that skips damage,
    // because the closer was never found.
    if (state != State::closed)
        fail("The data is not valid JSON: it ends too early");
}

std::string_view JsonSplitter::unfinishedPiece() const {
    if (state != State::inPiece || pieceReady)
        return {};
    return current;
}

std::optional<Json> JsonPieceReader::readStrict() {
    // When damage fails, a piece that does not parse throws; when the splitter skips damage, such
    // a piece gives nothing and the caller can go on to the next.
    if (!splitter.skipsDamage())
        return parse(splitter.piece());
    try {
        return parse(splitter.piece());
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

std::optional<FastValue> JsonPieceReader::readFast() {
    std::string& text = splitter.piece();
    const std::size_t length = text.size();
    // The parser reads a little past the end of its text.
    text.append(simdjson::SIMDJSON_PADDING, ' ');
    // Passing length keeps the padding out of the parsed text, and false tells simdjson not to
    // copy because the padding is already in place; resize then gives the piece back its own
    // length.
    auto parsed = parser.parse(text.data(), length, false);
    text.resize(length);
    if (parsed.error())
        return std::nullopt;
    // The value lives in this reader's parser and is valid only until that parser parses again.
    return parsed.value_unsafe();
}

} // namespace vt::json
