// String-table compiler: turns a UTF-8 text of "key=value" lines into a
// compiled string table (".vxs": the 16-byte asset header "Vantorix",
// " STR", the body size, then the entry count, the offsets of entries
// 1..n-1 and the entries key NUL value NUL sorted by key in byte order).
// A value keeps "\n" as the two characters; the runtime turns it into a
// line feed. Blank lines and lines starting with "#" are skipped.
//
//   vx_stringc input.txt output.vxs
#include <stdint.h>
#include <stdio.h>

#include <fstream>
#include <map>
#include <string>

#include "../common/string_table.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: vx_stringc input.txt output.vxs\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        fprintf(stderr, "vx_stringc: cannot open %s\n", argv[1]);
        return 1;
    }
    std::map<std::string, std::string> entries;  // std::string orders bytes as unsigned
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0 || line.find('\0') != std::string::npos) {
            fprintf(stderr, "vx_stringc: %s:%d: not a key=value line\n", argv[1], number);
            return 1;
        }
        entries[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (entries.empty() || entries.size() > 0xFFFF) {
        fprintf(stderr, "vx_stringc: %s: 1 to 65535 entries needed\n", argv[1]);
        return 1;
    }
    std::string file = strtable::file(entries);
    FILE* out = fopen(argv[2], "wb");
    if (out == nullptr) {
        fprintf(stderr, "vx_stringc: cannot write %s\n", argv[2]);
        return 1;
    }
    bool ok = fwrite(file.data(), 1, file.size(), out) == file.size();
    ok = fclose(out) == 0 && ok;
    return ok ? 0 : 1;
}
