// Keeps the kit library non-empty before its first widget exists.
namespace { [[maybe_unused]] int kit_anchor = 0; }
