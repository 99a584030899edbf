/*
 * Converts the library's sample records, their edits, chops and analysis, and the per-sample
 * metadata overlay between JSON and the model types, and hashes them. The decoding functions are
 * templates run over either the nlohmann value or the simdjson value, so both paths share one set
 * of required fields and defaults. Whole lists and overlays can also be read from text as it
 * arrives: SampleItemListReader and BridgeMetadataReader take feed() calls in order, then one
 * finish call. In tolerant use, the readers collect the names of records or entries that did not
 * decode instead of failing. sanitized() and asStored() bring edits into their clamped and stored
 * forms, so edits that mean the same thing compare equal.
 */
#include "VellumtideBridge/Sources/Library/BridgeModels.h"

#include "Platform/Core/FastJson.h"
#include "Platform/Core/NumberFormat.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>

using vt::json::Json;
using vt::json::ObjectReader;

namespace {

// Shortest span an edit may keep, in the edit's own time units: sanitized() keeps the start at
// least this far before the length and the end at least this far after the start.
constexpr double minimumLength = 0.05;
// Tolerance below which a time or fade counts as zero (isNeutral, toJson), and within which an end
// at the full length is dropped.
constexpr double negligible = 0.001;

// White space and line breaks as Unicode defines them.
bool isWhiteSpace(char32_t c) {
    return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes the UTF-8 code point at text[pos]; returns its length (1 for invalid bytes).
std::size_t decodeAt(std::string_view text, std::size_t pos, char32_t& out) {
    auto byte = static_cast<unsigned char>(text[pos]);
    // The lead byte's high bits give the sequence length: 0xxxxxxx is one byte, 110xxxxx two,
    // 1110xxxx three and 11110xxx four; a continuation byte or any other lead gives 0.
    std::size_t length = byte < 0x80           ? 1
                         : (byte >> 5) == 0x6  ? 2
                         : (byte >> 4) == 0xE  ? 3
                         : (byte >> 3) == 0x1E ? 4
                                               : 0;
    // An invalid lead, or a sequence running past the end, yields U+FFFD and advances one byte, so
    // callers always make progress.
    if (length == 0 || pos + length > text.size()) {
        out = 0xFFFD;
        return 1;
    }
    // Keeps the payload bits of the lead byte: the mask is 0xFF >> 3 = 0x1F for length 2, 0x0F for
    // 3 and 0x07 for 4; each following byte then adds its low six bits.
    char32_t value = length == 1 ? byte : byte & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i)
        value = (value << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    out = value;
    return length;
}

// Clamps a fade into [0, half]: NaN and negatives become 0, and fade 3 with half 1.5 gives 1.5.
double sanitizedFade(double fade, double half) {
    if (std::isnan(fade) || fade < 0)
        return 0;
    return std::min(fade, half);
}

// The decoders below are written once for both readers: Value is a vt::json::Json (nlohmann)
// or a vt::json::FastValue (simdjson), each read through the same conversions.

template <typename Value> vt::Date readDate(const Value& value, DateForm form) {
    // The referenceSeconds form stores a number; the other form expects an ISO 8601 string, and
    // one that does not parse throws JsonError like any other decode failure.
    if (form == DateForm::referenceSeconds)
        return vt::dateFromReferenceSeconds(vt::json::toDouble(value));
    auto date = vt::parseISO8601(vt::json::toString(value));
    if (!date)
        throw vt::json::JsonError("Expected date string to be ISO8601-formatted.");
    return *date;
}

template <typename Value> BridgeSampleEdit readEdit(const Value& value) {
    auto reader = vt::json::readObject(value);
    BridgeSampleEdit edit;
    // Every field is optional, so missing ones give the neutral edit; a missing endTime stays
    // empty, meaning the sample's own end.
    edit.startTime = reader.optionalDouble("startTime").value_or(0);
    edit.endTime = reader.optionalDouble("endTime");
    edit.fadeIn = reader.optionalDouble("fadeIn").value_or(0);
    edit.fadeOut = reader.optionalDouble("fadeOut").value_or(0);
    edit.normalize = reader.optionalBool("normalize").value_or(false);
    edit.denoise = reader.optionalBool("denoise").value_or(false);
    return edit;
}

template <typename Value> BridgeSampleChop readChop(const Value& value) {
    auto reader = vt::json::readObject(value);
    BridgeSampleChop chop;
    // Every chop field is required, so a chop lacking any of them throws, and with it the whole
    // chops array.
    chop.id = reader.requireUuid("id");
    chop.index = reader.requireInt("index");
    chop.startTime = reader.requireDouble("startTime");
    chop.endTime = reader.requireDouble("endTime");
    chop.strength = reader.requireDouble("strength");
    return chop;
}

template <typename Value> std::vector<BridgeSampleChop> readChops(const Value& value) {
    std::vector<BridgeSampleChop> chops;
    for (const auto& element : vt::json::requireArray(value))
        chops.push_back(readChop(element));
    return chops;
}

template <typename Value> BridgeSampleAnalysis readAnalysis(const Value& value, DateForm form) {
    auto reader = vt::json::readObject(value);
    BridgeSampleAnalysis analysis;
    analysis.bpm = reader.optionalDouble("bpm");
    // The confidences are required while the values they rate are optional; analyzedAt is read
    // only when present.
    analysis.bpmConfidence = reader.requireDouble("bpmConfidence");
    analysis.rootNote = reader.optionalString("rootNote");
    analysis.rootConfidence = reader.requireDouble("rootConfidence");
    analysis.musicalKey = reader.optionalString("musicalKey");
    analysis.keyConfidence = reader.requireDouble("keyConfidence");
    analysis.sourceFingerprint = reader.optionalString("sourceFingerprint");
    if (auto date = reader.find("analyzedAt"))
        analysis.analyzedAt = readDate(*date, form);
    return analysis;
}

} // namespace

// An empty vector allocates nothing and leaves shared null.
SharedPeaks::SharedPeaks(std::vector<float> values)
    : shared(values.empty() ? nullptr : std::make_shared<std::vector<float>>(std::move(values))) {}

const std::vector<float>& SharedPeaks::none() {
    // One static empty vector, so a reference to no peaks can be handed out without allocating.
    static const std::vector<float> empty;
    return empty;
}

void SharedPeaks::push_back(float value) {
    // Copy-on-write: when another holder shares the vector (use_count above one), the values are
    // copied first, so the push never shows in the other holder.
    if (!shared)
        shared = std::make_shared<std::vector<float>>();
    else if (shared.use_count() > 1)
        shared = std::make_shared<std::vector<float>>(*shared);
    shared->push_back(value);
}

namespace {

template <typename Value> SampleItem readSample(const Value& value, DateForm form) {
    auto reader = vt::json::readObject(value);
    SampleItem sample;
    // The require calls fail the whole sample with JsonError, which the tolerant list reader
    // catches; the optional calls fall back to defaults.
    sample.id = reader.requireUuid("id");
    sample.title = reader.requireString("title");
    sample.createdAt = readDate(reader.require("createdAt"), form);
    sample.fileName = reader.requireString("fileName");
    sample.duration = reader.requireDouble("duration");
    sample.sampleRate = reader.requireDouble("sampleRate");
    sample.channelCount = reader.requireInt("channelCount");
    sample.byteCount = reader.requireInt("byteCount");
    sample.peaks = reader.requireFloats("peaks");
    sample.isFavorite = reader.optionalBool("isFavorite").value_or(false);
    // The edit is never read from a sample record: it lives in the local overlay.
    if (auto analysis = reader.find("analysis"))
        sample.analysis = readAnalysis(*analysis, form);
    // Clamped into [0, 1]: 1.7 becomes 1 and -0.2 becomes 0; an absent value takes the default.
    sample.chopSensitivity = std::clamp(
        reader.optionalDouble("chopSensitivity").value_or(SampleItem::defaultChopSensitivity), 0.0, 1.0);
    if (auto chops = reader.find("chops"))
        sample.chops = readChops(*chops);
    // Without an explicit flag, chopping counts as enabled exactly when the record carries chops.
    sample.isChopEnabled = reader.optionalBool("isChopEnabled").value_or(!sample.chops.empty());
    return sample;
}

template <typename Value> std::vector<SampleItem> readSampleList(const Value& value, DateForm form) {
    const auto& elements = vt::json::requireArray(value);
    // No room is made up front: the count is the sender's claim until each element is read.
    std::vector<SampleItem> samples;
    for (const auto& element : elements)
        samples.push_back(readSample(element, form));
    return samples;
}

template <typename Value> BridgeSampleMetadata readMetadata(const Value& value, DateForm form) {
    auto reader = vt::json::readObject(value);
    BridgeSampleMetadata metadata;
    metadata.titleOverride = reader.optionalString("titleOverride");
    metadata.isFavorite = reader.optionalBool("isFavorite").value_or(false);
    metadata.favoriteOverride = reader.optionalBool("favoriteOverride");
    metadata.isDeleted = reader.optionalBool("isDeleted").value_or(false);
    if (auto edit = reader.find("edit"))
        metadata.edit = readEdit(*edit);
    if (auto analysis = reader.find("analysis"))
        metadata.analysis = readAnalysis(*analysis, form);
    // Taken as stored, with no clamp into [0, 1] as readSample applies.
    metadata.chopSensitivity =
        reader.optionalDouble("chopSensitivity").value_or(SampleItem::defaultChopSensitivity);
    metadata.chopSource = reader.optionalString("chopSource");
    if (auto chops = reader.find("chops"))
        metadata.chops = readChops(*chops);
    return metadata;
}

// A record of a stored list that does not decode is named by its title when it has one, else by its
// position.
template <typename Value> std::string recordName(const Value& value, std::size_t position) {
    // Any decode failure, including a value that is not an object, falls back to the position, so
    // naming a bad record never throws a JsonError.
    try {
        if (auto title = vt::json::readObject(value).optionalString("title"))
            return "\"" + *title + "\"";
    } catch (const vt::json::JsonError&) {
    }
    return "record " + std::to_string(position);
}

// The members of the metadata object in key order, the last of a repeated key winning (as the
// strict reader's document holds them), each decoded on its own: nothing for a value that does not
// decode, and for a key that names no sample (it is never read).
using MetadataMembers = std::map<std::string, std::optional<BridgeSampleMetadata>, std::less<>>;

template <typename Value>
void takeMetadataMember(MetadataMembers& members, std::string_view key, const Value& value, DateForm form) {
    std::optional<BridgeSampleMetadata> entry;
    // A key that is not a UUID keeps an empty entry without decoding its value. A UUID key whose
    // value throws also keeps an empty entry, which metadataFile reports as unreadable.
    if (vt::Uuid::parse(key)) {
        try {
            entry = readMetadata(value, form);
        } catch (const vt::json::JsonError&) {
        }
    }
    // A later member with the same key replaces an earlier one, so a good entry followed by a bad
    // one ends up unreadable.
    members.insert_or_assign(std::string(key), std::move(entry));
}

// The key of a member's text cut short ("{" then the key, or less): nothing unless the whole key
// is there.
std::optional<std::string> leadingKey(std::string_view piece) {
    const std::size_t open = piece.find('"');
    // The quote must be the first thing after optional white space and the opening brace; anything
    // else before it means no key.
    if (open == std::string_view::npos || piece.find_first_not_of(" \t\r\n{") != open)
        return std::nullopt;
    bool escaped = false;
    // Walks to the closing quote, with continuesString tracking escapes, then lets the JSON parser
    // decode the quoted text so escapes come out as characters; a piece starting {"k1": gives k1.
    for (std::size_t i = open + 1; i < piece.size(); ++i)
        if (!vt::json::continuesString(piece[i], escaped)) {
            try {
                return vt::json::toString(vt::json::parse(piece.substr(open, i + 1 - open)));
            } catch (const vt::json::JsonError&) {
                return std::nullopt;
            }
        }
    // The text ended before the closing quote: the key was cut, so it is not reported.
    return std::nullopt;
}

// The overlay the members give: empty values are skipped, values that did not decode are named.
// Each member goes as it is taken, so that the entries are never held twice.
BridgeMetadataFile metadataFile(MetadataMembers& members) {
    BridgeMetadataFile file;
    while (!members.empty()) {
        auto member = members.extract(members.begin());
        // Keys that are not UUIDs are dropped silently; they never name a sample.
        auto id = vt::Uuid::parse(member.key());
        if (!id)
            continue;
        // An empty mapped value marks a decode failure or damaged text and is reported by its key,
        // in the map's sorted key order. A decoded entry that isEmpty() is left out, so
        // {"isFavorite": false} adds nothing.
        if (!member.mapped())
            file.unreadableKeys.push_back(std::move(member.key()));
        else if (!member.mapped()->isEmpty())
            file.entries[*id] = std::move(*member.mapped());
    }
    return file;
}

Json writeChops(const std::vector<BridgeSampleChop>& chops) {
    Json array = Json::array();
    for (const auto& chop : chops)
        array.push_back(chop.toJson());
    return array;
}

std::size_t hashDouble(double value) {
    return std::hash<double>{}(value);
}

template <typename T> std::size_t hashOptional(const std::optional<T>& value) {
    // An empty optional hashes to 0 and a present one to 31·h+1, so a present value whose own hash
    // is 0 still differs from an absent one (1 versus 0).
    return value ? std::hash<T>{}(*value) * 31 + 1 : 0;
}

} // namespace

Json encodeDate(vt::Date date, DateForm form) {
    // ISO 8601 writes a string and any other form writes reference seconds as a number; decodeDate
    // reads the same pair back.
    if (form == DateForm::iso8601)
        return vt::formatISO8601(date);
    return vt::json::number(vt::referenceSeconds(date));
}

vt::Date decodeDate(const Json& value, DateForm form) {
    return readDate(value, form);
}

std::string trimmedText(std::string_view text) {
    // Drops leading and trailing Unicode white space found by decoding UTF-8 and keeps the inner
    // spaces. Invalid bytes decode as U+FFFD, which is not white space, so they stay in the text.
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t c;
        std::size_t length = decodeAt(text, begin, c);
        if (!isWhiteSpace(c))
            break;
        begin += length;
    }
    // end follows the last non-white code point seen. For a no-break space, then "a b", then an
    // ideographic space, the result is "a b"; text that is all white space gives an empty string.
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < text.size();) {
        char32_t c;
        std::size_t length = decodeAt(text, pos, c);
        pos += length;
        if (!isWhiteSpace(c))
            end = pos;
    }
    return std::string(text.substr(begin, end - begin));
}

bool isBlankText(std::string_view text) {
    return trimmedText(text).empty();
}

// MARK: BridgeSampleEdit

bool BridgeSampleEdit::isNeutral() const {
    // Times and fades at or below negligible count as zero, but any endTime makes the edit
    // non-neutral, even one at the full length; sanitized() is what drops such an end.
    return startTime <= negligible && !endTime && fadeIn <= negligible && fadeOut <= negligible &&
           !normalize && !denoise;
}

BridgeSampleEdit BridgeSampleEdit::sanitized(double duration) const {
    // Works on a length of at least minimumLength, and a NaN duration counts as minimumLength.
    // With duration 10 and start 12, the start becomes 9.95; an end of 3 is raised to the floor of
    // 10.0, capped at 10, then dropped as within negligible of the length; the fades are capped at
    // half of 10 − 9.95, which is 0.025.
    double length = std::isnan(duration) ? minimumLength : std::max(duration, minimumLength);
    BridgeSampleEdit result;
    result.startTime =
        (std::isnan(startTime) || startTime < 0) ? 0 : std::min(startTime, length - minimumLength);
    if (endTime) {
        double floor = result.startTime + minimumLength;
        double end = std::isnan(*endTime) ? floor : std::max(*endTime, floor);
        end = std::min(length, end);
        // An end within negligible of the full length means the whole sample, so it is left empty
        // rather than stored.
        if (end < length - negligible)
            result.endTime = end;
    }
    double kept = result.endTime.value_or(length) - result.startTime;
    // Each fade may use at most half of the kept span, so the in and out fades together never
    // overlap.
    double half = kept < 0 ? 0 : kept * 0.5;
    result.fadeIn = sanitizedFade(fadeIn, half);
    result.fadeOut = sanitizedFade(fadeOut, half);
    result.normalize = normalize;
    result.denoise = denoise;
    return result;
}

bool BridgeSampleEdit::isActive(double duration) const {
    // Active only when the sanitized form does something: an endTime equal to the duration alone
    // is not active.
    return !sanitized(duration).isNeutral();
}

double BridgeSampleEdit::effectiveEnd(double duration) const {
    // Uses startTime as it stands. The end is at least start + minimumLength and at most the
    // duration: duration 8, start 2 and end 1 give 2.05.
    return std::min(duration, std::max(startTime + minimumLength, endTime.value_or(duration)));
}

double BridgeSampleEdit::editedDuration(double duration) const {
    // Never negative: with a start beyond the duration, effectiveEnd is the duration and the
    // difference clamps to 0.
    return std::max(0.0, effectiveEnd(duration) - startTime);
}

BridgeSampleEdit BridgeSampleEdit::fromJson(const Json& value) {
    return readEdit(value);
}

Json BridgeSampleEdit::toJson() const {
    Json object = Json::object();
    // Values at or below negligible are left out, so fromJson reads them back as 0; endTime is
    // written whenever present.
    if (startTime > negligible)
        object["startTime"] = vt::json::number(startTime);
    if (endTime)
        object["endTime"] = vt::json::number(*endTime);
    if (fadeIn > negligible)
        object["fadeIn"] = vt::json::number(fadeIn);
    if (fadeOut > negligible)
        object["fadeOut"] = vt::json::number(fadeOut);
    if (normalize)
        object["normalize"] = true;
    if (denoise)
        object["denoise"] = true;
    return object;
}

BridgeSampleEdit BridgeSampleEdit::asStored() const {
    try {
        // A round trip through the stored form drops what toJson omits, so the result equals an
        // edit read back from disk: fadeIn 0.0005 becomes 0.
        return fromJson(toJson());
    } catch (const vt::json::JsonError&) {
        return *this; // not storable (not a number): no stored edit will equal it
    }
}

// MARK: BridgeSampleChop

double BridgeSampleChop::duration() const {
    return std::max(0.0, endTime - startTime);
}

std::string BridgeSampleChop::displayTitle() const {
    // The largest index cannot take one more; its successor is written out directly.
    if (index == std::numeric_limits<std::int64_t>::max())
        return "Chop 9223372036854775808";
    // Titles count from one, so index 0 is titled after 1.
    return "Chop " + vt::formatInteger(index + 1, 2);
}

BridgeSampleEdit BridgeSampleChop::edit(double fade) const {
    // Both fades are the given fade, clamped to a quarter of the chop's length: a chop 0.4 long
    // with fade 0.25 gets 0.1 in and 0.1 out. Start and end are copied unsanitized.
    double length = endTime - startTime;
    double usableFade = fade >= 0 ? fade : 0;         // negative or NaN → 0
    double quarter = length >= 0 ? 0.25 * length : 0; // negative or NaN → 0
    double fades = std::min(usableFade, quarter);
    BridgeSampleEdit result;
    result.startTime = startTime;
    result.endTime = endTime;
    result.fadeIn = fades;
    result.fadeOut = fades;
    return result;
}

BridgeSampleChop BridgeSampleChop::fromJson(const Json& value) {
    return readChop(value);
}

Json BridgeSampleChop::toJson() const {
    Json object = Json::object();
    // Every field is always written, matching readChop, which requires each one.
    object["id"] = id.string();
    object["index"] = index;
    object["startTime"] = vt::json::number(startTime);
    object["endTime"] = vt::json::number(endTime);
    object["strength"] = vt::json::number(strength);
    return object;
}

// MARK: BridgeSampleAnalysis

bool BridgeSampleAnalysis::isEmpty() const {
    // Confidences do not count, so an analysis holding only confidences is empty, and metadata
    // toJson leaves it out.
    return !bpm && !rootNote && !musicalKey && !sourceFingerprint && !analyzedAt;
}

std::optional<std::string> BridgeSampleAnalysis::tempoLabel() const {
    // Needs a bpm and a confidence of at least 0.42; the negated comparison also rejects a NaN
    // confidence, as in the two labels below.
    if (!bpm || !(bpmConfidence >= 0.42))
        return std::nullopt;
    // A tempo with no integer form (not finite, or beyond 64 bits) shows no label.
    auto rounded = vt::roundedInteger(*bpm);
    if (!rounded)
        return std::nullopt;
    return vt::formatInteger(*rounded) + " BPM";
}

std::optional<std::string> BridgeSampleAnalysis::rootLabel() const {
    if (!rootNote || !(rootConfidence >= 0.43))
        return std::nullopt;
    return "Root " + *rootNote;
}

std::optional<std::string> BridgeSampleAnalysis::keyLabel() const {
    if (!musicalKey || !(keyConfidence >= 0.5))
        return std::nullopt;
    return "Key " + *musicalKey;
}

bool BridgeSampleAnalysis::hasVisibleResult() const {
    return tempoLabel() || rootLabel() || keyLabel();
}

BridgeSampleAnalysis BridgeSampleAnalysis::fromJson(const Json& value, DateForm form) {
    return readAnalysis(value, form);
}

Json BridgeSampleAnalysis::toJson(DateForm form) const {
    Json object = Json::object();
    if (bpm)
        object["bpm"] = vt::json::number(*bpm);
    // Confidences are always written and the optional values only when present, which is what
    // readAnalysis requires and allows.
    object["bpmConfidence"] = vt::json::number(bpmConfidence);
    if (rootNote)
        object["rootNote"] = *rootNote;
    object["rootConfidence"] = vt::json::number(rootConfidence);
    if (musicalKey)
        object["musicalKey"] = *musicalKey;
    object["keyConfidence"] = vt::json::number(keyConfidence);
    if (sourceFingerprint)
        object["sourceFingerprint"] = *sourceFingerprint;
    if (analyzedAt)
        object["analyzedAt"] = encodeDate(*analyzedAt, form);
    return object;
}

// MARK: SampleItem

SampleItem SampleItem::fromJson(const Json& value, DateForm form) {
    return readSample(value, form);
}

std::vector<SampleItem> SampleItem::listFromJson(const Json& value, DateForm form) {
    // Both list readers fail as a whole on the first record that does not decode.
    return readSampleList(value, form);
}

std::vector<SampleItem> SampleItem::listFromFastJson(const vt::json::FastValue& value, DateForm form) {
    return readSampleList(value, form);
}

std::vector<SampleItem> SampleItem::listFromJsonText(std::string_view text, DateForm form) {
    // In strict reading, a record that does not decode throws out of feed() instead of being
    // listed.
    SampleItemListReader reader(form, SampleItemListReader::Records::strict);
    reader.feed(text);
    return reader.finish().samples;
}

SampleItemList SampleItem::readableListFromJsonText(std::string_view text, DateForm form) {
    // In tolerant reading, records that fail are named in unreadable and the rest are kept in
    // order.
    SampleItemListReader reader(form, SampleItemListReader::Records::tolerant);
    reader.feed(text);
    return reader.finish();
}

// MARK: Reading as the text arrives

// The records are kept in blocks of a bounded size while they arrive and joined once the list
// ends: a list read on the main thread (the phone's) never moves all its records at once as it
// grows, however long it is.
namespace {
// Each block holds at most this many samples; a full block is moved aside only when the next
// sample arrives.
constexpr std::size_t recordsPerBlock = 4096;
} // namespace

struct SampleItemListReader::State {
    vt::json::JsonArrayReader reader;
    DateForm form;
    Records records;
    SampleItemList list; // its samples: the block being filled
    std::vector<std::vector<SampleItem>> fullBlocks;
    // Records seen so far, good or not, so a failure is named by its one-based place.
    std::size_t position = 0;

    void add(SampleItem sample) {
        // With exactly 4096 samples the block stays in list.samples; the 4097th moves it to
        // fullBlocks and starts a new reserved block.
        if (list.samples.size() == recordsPerBlock) {
            fullBlocks.push_back(std::move(list.samples));
            list.samples = {};
            list.samples.reserve(recordsPerBlock);
        }
        list.samples.push_back(std::move(sample));
    }

    // The records in their order; each block is freed as soon as it is moved.
    SampleItemList take() {
        // A single block needs no joining, so the list is moved out as it is.
        if (fullBlocks.empty())
            return std::move(list);
        std::vector<SampleItem> all;
        // The final count is known, so the joined vector is allocated once.
        all.reserve(fullBlocks.size() * recordsPerBlock + list.samples.size());
        for (auto& block : fullBlocks) {
            std::move(block.begin(), block.end(), std::back_inserter(all));
            std::vector<SampleItem>().swap(block);
        }
        std::move(list.samples.begin(), list.samples.end(), std::back_inserter(all));
        fullBlocks.clear();
        list.samples = std::move(all);
        return std::move(list);
    }
};

// A stored list is read past damage to its text (a record that is not JSON, or bytes a crash or a
// bad disk left in it): the phone's list is not.
SampleItemListReader::SampleItemListReader(DateForm form, Records records)
    : state(std::make_unique<State>(State{
          vt::json::JsonArrayReader(records == Records::tolerant ? vt::json::JsonSplitter::Damage::skipped
                                                                 : vt::json::JsonSplitter::Damage::fails),
          form,
          records,
          {},
          {},
          0})) {}

SampleItemListReader::~SampleItemListReader() = default;

void SampleItemListReader::feed(std::string_view text) {
    State& s = *state;
    s.reader.feed(
        text,
        [&s](const auto& element) {
            // Counted before decoding, so position is this element's one-based place whether it
            // decodes or not.
            ++s.position;
            if (s.records == Records::strict) {
                s.add(readSample(element, s.form));
                return;
            }
            try {
                s.add(readSample(element, s.form));
            } catch (const vt::json::JsonError&) {
                // A failed record is named by its title when that can still be read, else by its
                // place.
                s.list.unreadable.push_back(recordName(element, s.position));
            }
        },
        [&s](std::string_view) { s.list.unreadable.push_back("record " + std::to_string(++s.position)); });
}

SampleItemList SampleItemListReader::finish() {
    // Closes the array reader, then joins the blocks.
    state->reader.finish();
    return state->take();
}

SampleItemList SampleItemListReader::finishKeepingWholeRecords() {
    State& s = *state;
    // When the array is closed, or no record was seen, there is nothing cut short to report, and
    // the ordinary finish() decides.
    if (!s.reader.isOpen() || s.position == 0)
        return finish();
    // The text stopped inside the list: the kept records stand and the next place is named as
    // lost; with 12 records seen, this reads "record 13 and any after it".
    s.list.unreadable.push_back("record " + std::to_string(s.position + 1) +
                                " and any after it, where the file ends");
    s.list.cutShort = true;
    return s.take();
}

struct BridgeMetadataReader::State {
    vt::json::JsonObjectReader reader;
    DateForm form;
    MetadataMembers members;
    // Entries whose text was damaged and whose key could not be read: named after the others.
    std::size_t unnamedDamage = 0;
};

BridgeMetadataReader::BridgeMetadataReader(DateForm form, Damage damage)
    : state(std::make_unique<State>(
          State{vt::json::JsonObjectReader(damage == Damage::skipped ? vt::json::JsonSplitter::Damage::skipped
                                                                     : vt::json::JsonSplitter::Damage::fails),
                form,
                {},
                0})) {}

BridgeMetadataReader::~BridgeMetadataReader() = default;

void BridgeMetadataReader::feed(std::string_view text) {
    State& s = *state;
    s.reader.feed(
        text,
        [&s](std::string_view key, const auto& value) { takeMetadataMember(s.members, key, value, s.form); },
        [&s](std::string_view piece) {
            // Named by its key when that was read whole: a sample's entry then reads as unreadable.
            const std::optional<std::string> key = leadingKey(piece);
            // Damage under a UUID key replaces any earlier entry for that key with an unreadable
            // mark; any other damage is only counted.
            if (key && vt::Uuid::parse(*key))
                s.members.insert_or_assign(*key, std::nullopt);
            else
                ++s.unnamedDamage;
        });
}

namespace {

void nameUnnamedDamage(BridgeMetadataFile& file, std::size_t count) {
    // All unnamed damage is reported as one message with its count: 3 gives "3 entries whose keys
    // could not be read".
    if (count > 0)
        file.unreadableKeys.push_back(count == 1
                                          ? "an entry whose key could not be read"
                                          : std::to_string(count) + " entries whose keys could not be read");
}

} // namespace

BridgeMetadataFile BridgeMetadataReader::finish() {
    state->reader.finish();
    BridgeMetadataFile file = metadataFile(state->members);
    // Added after every keyed name, so the unnamed message comes after them.
    nameUnnamedDamage(file, state->unnamedDamage);
    return file;
}

BridgeMetadataFile BridgeMetadataReader::finishKeepingWholeEntries() {
    State& s = *state;
    // A closed object, or text cut off before any member, goes through finish(). Otherwise the
    // kept entries stand and the cut member is named as well.
    if (!s.reader.isOpen() || (s.members.empty() && s.unnamedDamage == 0))
        return finish();
    const std::optional<std::string> cutKey = leadingKey(s.reader.unfinishedPiece());
    BridgeMetadataFile file = metadataFile(s.members);
    nameUnnamedDamage(file, s.unnamedDamage);
    // An empty or unreadable cut key falls back to the general wording.
    file.unreadableKeys.push_back(cutKey && !cutKey->empty() ? *cutKey : "the entry where the file ends");
    file.cutShort = true;
    return file;
}

Json SampleItem::toJson(DateForm form) const {
    // Only the sample's source fields are written; the edit, analysis and chop fields are not
    // written here.
    Json object = Json::object();
    object["id"] = id.string();
    object["title"] = title;
    object["createdAt"] = encodeDate(createdAt, form);
    object["fileName"] = fileName;
    object["duration"] = vt::json::number(duration);
    object["sampleRate"] = vt::json::number(sampleRate);
    object["channelCount"] = channelCount;
    object["byteCount"] = byteCount;
    object["peaks"] = vt::json::floats(peaks.values());
    object["isFavorite"] = isFavorite;
    return object;
}

// MARK: BridgeSampleMetadata

bool BridgeSampleMetadata::isEmpty() const {
    // A title override of white space only counts as none, but any favoriteOverride, even false,
    // keeps the entry.
    return (!titleOverride || isBlankText(*titleOverride)) && !isFavorite && !favoriteOverride &&
           !isDeleted && edit.isNeutral() && analysis.isEmpty() && !chopSource && chops.empty();
}

bool BridgeSampleMetadata::effectiveFavorite(bool sourceFavorite) const {
    // An explicit override wins. Otherwise the sample is a favorite when the source or the overlay
    // says so: a false source, isFavorite true and no override give true.
    return favoriteOverride.value_or(sourceFavorite || isFavorite);
}

BridgeSampleMetadata BridgeSampleMetadata::fromJson(const Json& value, DateForm form) {
    return readMetadata(value, form);
}

BridgeMetadataFile BridgeSampleMetadata::fileFromJson(const Json& value, DateForm form) {
    // Members are decoded one by one, so a bad entry is reported by its key rather than failing
    // the whole file.
    if (!value.is_object())
        throw vt::json::JsonError("Expected an object");
    MetadataMembers members;
    for (const auto& [key, entry] : value.items())
        takeMetadataMember(members, key, entry, form);
    return metadataFile(members);
}

BridgeMetadataFile BridgeSampleMetadata::fileFromFastJson(const vt::json::FastValue& value, DateForm form) {
    MetadataMembers members;
    for (auto field : vt::json::requireObject(value))
        takeMetadataMember(members, field.key, field.value, form);
    return metadataFile(members);
}

BridgeMetadataFile BridgeSampleMetadata::fileFromJsonText(std::string_view text, DateForm form) {
    BridgeMetadataReader reader(form);
    reader.feed(text);
    return reader.finish();
}

Json BridgeSampleMetadata::toJson(DateForm form) const {
    Json object = Json::object();
    if (titleOverride)
        object["titleOverride"] = *titleOverride;
    if (isFavorite)
        object["isFavorite"] = true;
    if (favoriteOverride)
        object["favoriteOverride"] = *favoriteOverride;
    if (isDeleted)
        object["isDeleted"] = true;
    if (!edit.isNeutral())
        object["edit"] = edit.toJson();
    if (!analysis.isEmpty())
        object["analysis"] = analysis.toJson(form);
    if (chopSource)
        object["chopSource"] = *chopSource;
    if (!chops.empty()) {
        // The sensitivity is written only with chops, so a sensitivity set without chops reads
        // back as the default.
        object["chopSensitivity"] = vt::json::number(chopSensitivity);
        object["chops"] = writeChops(chops);
    }
    return object;
}

// MARK: Hashing

std::size_t std::hash<BridgeSampleEdit>::operator()(const BridgeSampleEdit& edit) const noexcept {
    // Folds each field in a fixed order with hashCombine, so equal edits hash alike; the two flags
    // fold in together as one value from 0 to 3.
    std::size_t seed = hashDouble(edit.startTime);
    hashCombine(seed, hashOptional(edit.endTime));
    hashCombine(seed, hashDouble(edit.fadeIn));
    hashCombine(seed, hashDouble(edit.fadeOut));
    hashCombine(seed, (edit.normalize ? 1u : 0u) | (edit.denoise ? 2u : 0u));
    return seed;
}

std::size_t std::hash<BridgeSampleChop>::operator()(const BridgeSampleChop& chop) const noexcept {
    std::size_t seed = std::hash<vt::Uuid>{}(chop.id);
    hashCombine(seed, std::hash<std::int64_t>{}(chop.index));
    hashCombine(seed, hashDouble(chop.startTime));
    hashCombine(seed, hashDouble(chop.endTime));
    hashCombine(seed, hashDouble(chop.strength));
    return seed;
}

std::size_t std::hash<BridgeSampleAnalysis>::operator()(const BridgeSampleAnalysis& analysis) const noexcept {
    std::size_t seed = hashOptional(analysis.bpm);
    hashCombine(seed, hashDouble(analysis.bpmConfidence));
    hashCombine(seed, hashOptional(analysis.rootNote));
    hashCombine(seed, hashDouble(analysis.rootConfidence));
    hashCombine(seed, hashOptional(analysis.musicalKey));
    hashCombine(seed, hashDouble(analysis.keyConfidence));
    hashCombine(seed, hashOptional(analysis.sourceFingerprint));
    // An absent date folds in 0.
    hashCombine(seed, analysis.analyzedAt ? hashDouble(analysis.analyzedAt->secondsSince1970) : 0);
    return seed;
}

std::size_t std::hash<SampleItem>::operator()(const SampleItem& sample) const noexcept {
    std::size_t seed = std::hash<vt::Uuid>{}(sample.id);
    hashCombine(seed, std::hash<std::string>{}(sample.title));
    hashCombine(seed, hashDouble(sample.createdAt.secondsSince1970));
    hashCombine(seed, std::hash<std::string>{}(sample.fileName));
    hashCombine(seed, hashDouble(sample.duration));
    hashCombine(seed, hashDouble(sample.sampleRate));
    hashCombine(seed, std::hash<std::int64_t>{}(sample.channelCount));
    hashCombine(seed, std::hash<std::int64_t>{}(sample.byteCount));
    // Every peak goes into the hash, so hashing costs time in proportion to the peak count.
    for (float peak : sample.peaks)
        hashCombine(seed, std::hash<float>{}(peak));
    hashCombine(seed, sample.isFavorite ? 1 : 0);
    hashCombine(seed, std::hash<BridgeSampleEdit>{}(sample.edit));
    hashCombine(seed, std::hash<BridgeSampleAnalysis>{}(sample.analysis));
    hashCombine(seed, hashDouble(sample.chopSensitivity));
    hashCombine(seed, sample.isChopEnabled ? 1 : 0);
    for (const auto& chop : sample.chops)
        hashCombine(seed, std::hash<BridgeSampleChop>{}(chop));
    return seed;
}
