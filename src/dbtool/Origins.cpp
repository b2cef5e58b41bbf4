/*
 * Maps a database file's path to its sidecar's and back, and turns lists of origins into sidecar
 * lines and back. ReadOrigins finds the sidecar through OriginsPath and undoes the escaping that
 * EncodeOrigins applies, so the field order and the escapes must change in both together.
 * EncodeOrigins only returns the bytes; writing them is left to its caller.
 */
#include "dbtool/Origins.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

#include "database/Database.h"

namespace zeridez::dbtool {

namespace {

constexpr const char* OriginsMark = ".from";

// ReadOrigins splits at newlines, so a raw one in a path would cut its line in two. The backslash
// is doubled so that a path holding a backslash and an n does not come back with a newline.
std::string Escaped(const std::string& Path) {
    std::string Text;
    for (const char Byte : Path) {
        if (Byte == '\\')
            Text += "\\\\";
        else if (Byte == '\n')
            Text += "\\n";
        else
            Text += Byte;
    }
    return Text;
}

std::string Unescaped(const std::string& Text) {
    std::string Path;
    for (size_t I = 0; I < Text.size(); ++I) {
        // Taking both bytes at once keeps the second half of a doubled backslash from starting
        // another escape. A lone backslash at the end stays as it is.
        if (Text[I] == '\\' && I + 1 < Text.size()) {
            Path += Text[I + 1] == 'n' ? '\n' : Text[I + 1];
            ++I;
        } else {
            Path += Text[I];
        }
    }
    return Path;
}

}  // namespace

std::string OriginsPath(const std::string& DatabasePath) {
    const std::string Mark = DatabaseFileMark;
    const size_t At = DatabasePath.find(Mark);
    if (At == std::string::npos) {
        // A `.zlx` file: its sidecar's name has neither mark.
        if (!DatabasePath.ends_with(ZlxFileSuffix)) return "";
        return DatabasePath.substr(0, DatabasePath.size() - std::string_view(ZlxFileSuffix).size()) + OriginsMark;
    }
    // The first mark must also be the last: in "/a.zlm/b.zlm" it ends at 6 of 12 bytes, so the
    // result is empty.
    if (At + Mark.size() != DatabasePath.size()) return "";
    return DatabasePath.substr(0, At) + OriginsMark;
}

std::string DatabasePathOf(const std::string& Path) {
    const std::string Mark = OriginsMark;
    if (Path.size() <= Mark.size() || Path.compare(Path.size() - Mark.size(), Mark.size(), Mark) != 0 ||
        Path.find(DatabaseFileMark) != std::string::npos)
        return "";
    // The two kinds share the sidecar's name; a `.zlx` file is the one when
    // there is no `.zlm` file.
    const std::string Stem = Path.substr(0, Path.size() - Mark.size());
    // With both files present, or neither, the answer is the `.zlm` path.
    if (::access((Stem + DatabaseFileMark).c_str(), F_OK) != 0 && ::access((Stem + ZlxFileSuffix).c_str(), F_OK) == 0)
        return Stem + ZlxFileSuffix;
    return Stem + DatabaseFileMark;
}

TOrigins ReadOrigins(const std::string& DatabasePath) {
    TOrigins Origins;
    const std::string Path = OriginsPath(DatabasePath);
    if (Path.empty()) return Origins;
    std::ifstream File(Path, std::ios::binary);
    std::string Line;
    while (std::getline(File, Line)) {
        std::istringstream Fields(Line);
        TOrigin Origin;
        std::string Rest;
        // Exactly one space is consumed here, and getline takes the rest, so spaces inside the
        // path survive.
        if (!(Fields >> Origin.Offset >> Origin.FileSize >> Origin.Modified) || Fields.get() != ' ') continue;
        std::getline(Fields, Rest);
        Origin.Path = Unescaped(Rest);
        if (!Origin.Path.empty() && Origin.Path[0] == '/' && Origin.Offset >= 0) Origins.push_back(Origin);
    }
    return Origins;
}

std::vector<uint8_t> EncodeOrigins(const TOrigins& Origins) {
    std::string Text;
    for (const TOrigin& Origin : Origins)
        Text += std::to_string(Origin.Offset) + " " + std::to_string(Origin.FileSize) + " " +
                std::to_string(Origin.Modified) + " " + Escaped(Origin.Path) + "\n";
    return std::vector<uint8_t>(Text.begin(), Text.end());
}

std::string OriginsText(const TOrigins& Origins) {
    if (Origins.empty()) return "";
    char Offset[32];
    std::snprintf(Offset, sizeof Offset, "0x%llx", static_cast<unsigned long long>(Origins[0].Offset));
    std::string Text = Origins[0].Path + " at " + Offset;
    if (Origins.size() > 1) Text += " (and " + std::to_string(Origins.size() - 1) + " more)";
    return Text;
}

}  // namespace zeridez::dbtool
