// Keeps the interpreter library non-empty while its modules are being written.
namespace { [[maybe_unused]] int minilua_anchor = 0; }
