// Reading the text of scene files. strtod/strtof are used instead of scanf
// because their behaviour on out-of-range input is defined (they saturate).
#include "scene/text_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "io/utilities.h"
#include "scene/scene_element.h"

namespace {

// Scene text is parsed in the caller's own buffers. The number readers move a cursor forward and
// leave the text alone, while the other helpers write spaces or zero bytes into the string they
// get. A missing number or token comes back as false, but a number that is not finite throws, as
// does get3Doubles when it finds too few.
const char ERR_THREE_DOUBLES[] = "Expected three double values";
const char ERR_NOT_FINITE[] = "Not a finite number: ";

[[noreturn]] void throwNotFinite(const char* start, const char* end) {
    while (isBlank(*start)) start++;
    // Holds up to 47 characters of the number; longer text is cut in the message.
    char number[48];
    size_t len = std::min(static_cast<size_t>(end - start), sizeof(number) - 1);
    memcpy(number, start, len);
    number[len] = 0;
    throw SyntaxError(ERR_NOT_FINITE, number);
}

}  // namespace

bool readDouble(const char*& text, double& result) {
    char* end = nullptr;
    double value = strtod(text, &end);
    if (end == text) return false;
    // Checked before the outputs are written, so a throw leaves `text` and `result` unchanged.
    // "1e999" saturates to infinity and ends up here.
    if (!std::isfinite(value)) throwNotFinite(text, end);
    result = value;
    text = end;
    return true;
}

bool readFloat(const char*& text, float& result) {
    char* end = nullptr;
    // Parsed directly as float, so "1e39" is rejected although it would fit a double.
    float value = strtof(text, &end);
    if (end == text) return false;
    if (!std::isfinite(value)) throwNotFinite(text, end);
    result = value;
    text = end;
    return true;
}

bool readFiniteDouble(const char*& text, double& result) { return readDouble(text, result); }

// `text` is a copy, so the caller's pointer stays put, and anything after the third number is
// ignored.
bool read3Doubles(const char* text, double& d1, double& d2, double& d3) {
    double a, b, c;
    if (!readDouble(text, a) || !readDouble(text, b) || !readDouble(text, c)) return false;
    d1 = a;
    d2 = b;
    d3 = c;
    return true;
}

bool read3Floats(const char* text, float& f1, float& f2, float& f3) {
    float a, b, c;
    if (!readFloat(text, a) || !readFloat(text, b) || !readFloat(text, c)) return false;
    f1 = a;
    f2 = b;
    f3 = c;
    return true;
}

void get3Doubles(char* expression, double& d1, double& d2, double& d3) {
    blankOutGrouping(expression);
    if (!read3Doubles(expression, d1, d2, d3)) throw SyntaxError(ERR_THREE_DOUBLES);
}

bool getFrontToken(char* s, char* frontToken) {
    char* start = s;
    while (isBlank(*start)) start++;
    if (!*start) return false;
    char* end = start;
    while (*end && !isBlank(*end)) end++;
    if (!*end) return false;
    size_t len = static_cast<size_t>(end - start);
    memcpy(frontToken, start, len);
    frontToken[len] = 0;
    // The ranges overlap, hence memmove; the extra byte carries the terminator. "glass, (1,1,1)"
    // leaves " (1,1,1)", with its leading blank.
    memmove(s, end, strlen(end) + 1);
    return true;
}

bool getLastToken(char* s, char* backToken) {
    size_t end = strlen(s);
    while (end > 0 && isBlank(s[end - 1])) end--;
    if (end == 0) return false;
    size_t start = end;
    while (start > 0 && !isBlank(s[start - 1])) start--;
    if (start == 0) return false;
    size_t len = end - start;
    memcpy(backToken, s + start, len);
    backToken[len] = 0;
    s[start] = 0;
    return true;
}

void stripPunctuation(char* s) {
    char* out = s;
    for (const char* in = s; *in; in++)
        if (!isBlank(*in) && *in != ',') *out++ = *in;
    *out = 0;
}

void blankOutGrouping(char* s) {
    // Replaced one for one, so the length is kept: "(1,0.5,2)" becomes " 1 0.5 2 ".
    for (; *s; s++)
        if (*s == '(' || *s == ')' || *s == ',') *s = ' ';
}

bool cutComment(char* line) {
    char* slashes = strstr(line, "//");
    char* hash = strchr(line, '#');
    char* cut = slashes;
    if (!cut || (hash && hash < cut)) cut = hash;
    if (cut) *cut = 0;
    return cut != nullptr;
}

char* trim(char* line) {
    while (isBlank(*line)) line++;
    size_t len = strlen(line);
    while (len > 0 && isBlank(line[len - 1])) line[--len] = 0;
    return line;
}

// The tokens point into `s`, so they are valid only as long as that buffer is.
void tokenize(char* s, std::vector<char*>& tokens) {
    tokens.clear();
    while (*s) {
        while (isBlank(*s)) *s++ = 0;
        if (!*s) break;
        // Not terminated yet: the blank after the token becomes zero on the next pass, or the
        // string's own end serves.
        tokens.push_back(s);
        while (*s && !isBlank(*s)) s++;
    }
}
