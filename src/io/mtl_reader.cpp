// The material library reader.
#include "io/mtl_reader.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>

#include "io/utilities.h"

namespace {

// Lines are read in pieces of at most this many characters, as OBJ lines.
const int MAX_PIECE_LENGTH = 1023;

// Splits a line in place at blanks; at most `capacity` tokens.
int splitTokens(char* s, char** tokens, int capacity) {
    int count = 0;
    while (*s && count < capacity) {
        while (isBlank(*s)) *s++ = 0;
        if (!*s) break;
        tokens[count++] = s;
        while (*s && !isBlank(*s)) s++;
    }
    return count;
}

// The tokens first ... count - 1 joined by single blanks: names and file
// names may hold blanks.
std::string joined(char** tokens, int first, int count) {
    std::string text;
    for (int k = first; k < count; k++) {
        if (k > first) text += ' ';
        text += tokens[k];
    }
    return text;
}

bool readNumber(const char* token, float& result) {
    char* end = nullptr;
    const double value = strtod(token, &end);
    if (end == token || !std::isfinite(value) || std::fabs(value) > 1e30) return false;
    result = static_cast<float>(value);
    return true;
}

// "Kd r g b": one number stands for all three (a grey).
bool readColor(char** tokens, int count, Color& color) {
    float r, g, b;
    if (count < 2 || !readNumber(tokens[1], r)) return false;
    if (count < 4) {
        color = Color(r, r, r);
        return true;
    }
    if (!readNumber(tokens[2], g) || !readNumber(tokens[3], b)) return false;
    color = Color(r, g, b);
    return true;
}

// The number of values each option of an image statement takes.
int optionValues(const char* option) {
    static const struct {
        const char* name;
        int values;
    } options[] = {
        {"-blendu", 1}, {"-blendv", 1}, {"-bm", 1},    {"-boost", 1}, {"-cc", 1},    {"-clamp", 1},
        {"-imfchan", 1}, {"-mm", 2},    {"-o", 3},     {"-s", 3},     {"-t", 3},     {"-texres", 1},
    };
    for (const auto& o : options)
        if (!strcmp(option, o.name)) return o.values;
    return -1;
}

// The folder of `path`, separator included ("" for a bare name).
std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

bool readMtlFile(const std::string& path, std::vector<MeshMaterial>& materials, int& skipped) {
    FileRAII file(openRegularFile(path.c_str(), "r"));
    if (!file.get()) return false;
    const std::string folder = folderOf(path);
    char buffer[MAX_PIECE_LENGTH + 1];
    char* tokens[MAX_PIECE_LENGTH / 2 + 1];
    MeshMaterial* current = nullptr;
    bool atFileStart = true;
    while (fgets(buffer, sizeof(buffer), file.get())) {
        char* text = buffer;
        if (atFileStart) text += byteOrderMarkLength(buffer);
        atFileStart = false;
        if (char* hash = strchr(text, '#')) *hash = 0;
        const int count = splitTokens(text, tokens, MAX_PIECE_LENGTH / 2 + 1);
        if (count == 0) continue;
        const char* keyword = tokens[0];
        if (!strcmp(keyword, "newmtl")) {
            current = nullptr;
            // Without a name it is the unnamed material, which some
            // exporters write and select with a bare usemtl.
            if (materials.size() >= MAX_MATERIALS) {
                skipped++;
                continue;
            }
            materials.emplace_back();
            current = &materials.back();
            current->name = joined(tokens, 1, count);
            continue;
        }
        // Statements outside a material, and those we do not use (ambient
        // colour, other maps), are passed over.
        if (!current) continue;
        bool ok = true;
        float value = 0;
        if (!strcmp(keyword, "Kd")) {
            ok = readColor(tokens, count, current->diffuse);
        } else if (!strcmp(keyword, "Ks")) {
            ok = readColor(tokens, count, current->specular);
        } else if (!strcmp(keyword, "Ns")) {
            ok = count >= 2 && readNumber(tokens[1], current->shininess);
        } else if (!strcmp(keyword, "Ni")) {
            ok = count >= 2 && readNumber(tokens[1], current->refractionIndex);
        } else if (!strcmp(keyword, "d")) {
            // "d -halo 0.5" keeps the plain factor.
            const int at = count >= 3 && !strcmp(tokens[1], "-halo") ? 2 : 1;
            ok = count > at && readNumber(tokens[at], value);
            if (ok) current->opacity = value;
        } else if (!strcmp(keyword, "Tr")) {
            ok = count >= 2 && readNumber(tokens[1], value);
            if (ok) current->opacity = 1 - value;
        } else if (!strcmp(keyword, "illum")) {
            ok = count >= 2 && readNumber(tokens[1], value) && value >= 0 && value <= 10;
            if (ok) current->illumination = static_cast<int>(value);
        } else if (!strcmp(keyword, "map_Kd")) {
            int k = 1;
            while (k < count && tokens[k][0] == '-') {
                const int values = optionValues(tokens[k]);
                if (values < 0) break;
                k += 1 + values;
            }
            ok = k < count;
            if (ok) {
                std::string name = joined(tokens, k, count);
                for (char& c : name)
                    if (c == '\\') c = '/';
                current->diffuseMap = name[0] == '/' ? name : folder + name;
            }
        }
        if (!ok) skipped++;
    }
    return !ferror(file.get());
}
