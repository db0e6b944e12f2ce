// Keeps the harness library non-empty before its first helpers exist.
namespace { [[maybe_unused]] int harness_anchor = 0; }
