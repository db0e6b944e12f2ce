// The packer's work without files: compiling a Lua source to a chunk,
// taking the bitmap record out of a compiled image, and writing the
// archive "main.vxz" (16-byte asset header, then one entry per chunk or
// image). Errors are thrown as vxpack::Error with a message for the user.
#pragma once
#include <stdexcept>
#include <string>
#include <vector>

namespace vxpack {

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Entry {
    std::string name;
    int type;  // 1 Lua chunk, 2 image
    std::string data;
};

// The binary chunk of a source; chunkName is shown in its error messages.
std::string compileLua(const std::string& source, const std::string& chunkName, bool strip);
// The bitmap record of a compiled image file ("what" names it in errors).
std::string imageBody(const std::string& file, const std::string& what);
// The bytes zlib-coded at the best compression.
std::string deflateAll(const std::string& in);
// The whole archive, entries in the order given (the loader runs the last chunk).
std::string archive(const std::vector<Entry>& entries, bool compressed);

}  // namespace vxpack
