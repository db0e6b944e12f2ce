// Differential test of the code generator and the VM against the reference
// lua5.4: generated expressions mixing comparisons, constants, bitwise and
// logical operators, table keys and yields are run here in several chunk
// shapes (locals, upvalues, behind 257 constants, inside a coroutine that
// yields in the middle of the expression) and must all give what lua5.4
// gives for the plain shape. Values stay small so that the number width
// does not show; errors compare as "error" (the shapes name operands
// differently).
#include "compiler_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

using namespace compiler_test;

namespace {

// Every nested piece gets its own brackets, so the text parses back into the tree that was
// generated, whatever the precedence.
std::string paren(const char* open, const std::string& inside, const char* close)
{
    return std::string(open).append(inside).append(close);
}

struct Gen {
    std::mt19937 rng;
    explicit Gen(unsigned seed) : rng(seed) {}
    int pick(int n) { return (int)(rng() % (unsigned)n); }

    // yields: whether a variable may be read through Y (coroutine.yield).
    std::string leaf(bool yields)
    {
        static const char* const kConsts[] = {"0",   "1",   "2",   "3",    "5",    "7",   "-1",  "-4",
                                              "100", "127", "128", "129",  "200",  "-128", "-129", "0.5",
                                              "2.5", "-1.5", "3.0", "true", "false", "nil"};
        // Half the leaves are variables, and with yields half of those go through Y. Without
        // yields the second pick is skipped, so the same seed would then draw a different tree.
        if (pick(2) == 0) {
            std::string v(1, "abc"[pick(3)]);
            return (yields && pick(2) == 0) ? "Y(" + v + ")" : v;
        }
        return kConsts[pick((int)(sizeof kConsts / sizeof kConsts[0]))];
    }

    std::string expr(int depth, bool yields)
    {
        if (depth == 0 || pick(4) == 0)
            return leaf(yields);
        static const char* const kCompare[] = {"<", "<=", ">", ">=", "==", "~="};
        static const char* const kBinary[] = {"+", "-", "&", "|", "~", "and", "or"};
        switch (pick(9)) {
            case 0: {
                static const char* const kUnary[] = {"-", "~", "not "};
                // The brackets matter for the minus: -(-1) is a negation, while --1 would begin a
                // comment.
                return std::string(kUnary[pick(3)]) + "(" + expr(depth - 1, yields) + ")";
            }
            case 1:
            case 2:
                return paren("(", expr(depth - 1, yields) + " " + kCompare[pick(6)] + " " + expr(depth - 1, yields), ")");
            case 3:
                // The key is a comparison, and T maps its result to 'T' or 'F', so an outer
                // operator may then meet a string operand.
                return paren("T[", expr(depth - 1, yields) + " " + kCompare[pick(6)] + " " + expr(depth - 1, yields), "]");
            case 4:  // products only of leaves, shifts by a small constant: no overflow in 32 bits
                // A product stays within 200 * 200 = 40000, as the variables are set from the same
                // constants.
                if (pick(2) == 0)
                    return paren("(", leaf(yields) + " * " + leaf(yields), ")");
                return paren("(", expr(depth - 1, yields) + " << " + std::to_string(1 + pick(3)), ")");
            case 5: {
                // No divisor is zero, and the mixed signs test rounding towards minus infinity: 5
                // // -3 is -2 and 5 % -2 is -1.
                static const char* const kDiv[] = {"// 2", "// -3", "% 3", "% -2"};
                return paren("(", expr(depth - 1, yields) + " " + kDiv[pick(4)], ")");
            }
            default:
                // Three picks of nine land here. The spaces round the operator keep a - before -1
                // from becoming the comment mark --.
                return paren("(", expr(depth - 1, yields) + " " + kBinary[pick(7)] + " " + expr(depth - 1, yields), ")");
        }
    }
};

const char* const kPrelude = "local T = {[true] = 'T', [false] = 'F'}\n";

std::string manyConstants()
{
    std::string s = "local K = {";
    for (int i = 0; i < 257; i++)
        s += std::to_string(i) + ".5,";
    return s + "}\n";
}

// The shapes; e is the expression, ey the same with some reads through Y.
std::vector<std::string> shapes(const std::string& vars, const std::string& e, const std::string& ey)
{
    const std::string locals = "local a, b, c = " + vars + "\n" + kPrelude;
    const std::string viaUpvalues = locals + "return (function() return " + e + " end)()\n";
    // Each resume hands the yielded value back, so Y(a) evaluates to a. With no Y in the
    // expression the first resume finishes it and the loop is skipped. error(v, 0) passes a
    // failure on, so that ours() reports it as in the other shapes.
    const std::string inCoroutine = locals +
                                    "local Y = coroutine.yield\n"
                                    "local co = coroutine.create(function() return " + ey + " end)\n"
                                    "local ok, v = coroutine.resume(co)\n"
                                    "while ok and coroutine.status(co) == 'suspended' do ok, v = coroutine.resume(co, v) end\n"
                                    "if not ok then error(v, 0) end\n"
                                    "return v\n";
    // The plain shape must stay first: the test gives element 0 to lua5.4.
    return {locals + "return " + e + "\n", viaUpvalues, manyConstants() + viaUpvalues, inCoroutine,
            manyConstants() + inCoroutine};
}

std::string ours(lua_State* L, const std::string& src)
{
    lua_settop(L, 0);
    // A source that does not compile gets a text of its own, so it cannot pass for the "error"
    // expected of a failing run.
    if (luaL_loadbuffer(L, src.data(), src.size(), "=gen") != LUA_OK)
        return std::string("compile: ") + lua_tostring(L, -1);
    if (lua_pcall(L, 0, 1, 0) != LUA_OK)
        return "error";
    return luaL_tolstring(L, -1, nullptr);
}

std::string runReference(const std::string& script, const std::string& path)
{
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before lua5.4 opens it.
        std::ofstream(path) << script;
    }
    std::string cmd = "lua5.4 " + path + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return "";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

}  // namespace

TEST(CompilerDifferential, GeneratedExpressionsMatchLua54InEveryShape)
{
    if (std::system("lua5.4 -v >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "lua5.4 is not installed";
    const int kPerSeed = 150;
    State s;
    for (unsigned seed : {1u, 2u, 3u}) {
        Gen g(seed);
        std::vector<std::vector<std::string>> programs;
        std::string script =
            "local function run(src)\n"
            "  local f = assert(load(src, '=gen'))\n"
            "  local ok, v = pcall(f)\n"
            "  print(ok and tostring(v) or 'error')\n"
            "end\n";
        for (int i = 0; i < kPerSeed; i++) {
            // An initialiser may itself be a, b or c. The new locals are not in scope yet, so that
            // reads an unset global and gives nil.
            std::string vars = g.leaf(false) + ", " + g.leaf(false) + ", " + g.leaf(false);
            // The same tree twice: generate with yields, then strip them.
            std::string ey = g.expr(3, true);
            std::string e;
            // At Y( the variable letter at k + 2 is copied and k += 3 lands on the closing
            // bracket, which k++ then passes: (Y(a) + 1) becomes (a + 1). This needs the argument
            // of Y to be a single letter.
            for (size_t k = 0; k < ey.size(); k++) {
                if (ey.compare(k, 2, "Y(") == 0 && (k == 0 || !isalnum((unsigned char)ey[k - 1]))) {
                    e += ey[k + 2];
                    k += 3;
                } else {
                    e += ey[k];
                }
            }
            programs.push_back(shapes(vars, e, ey));
            // Level 2 long brackets, because a nested key such as T[a < T[b < c]] holds ]] and
            // would end a plain [[ string.
            script += "run[==[" + programs.back()[0] + "]==]\n";
        }
        std::string path = testing::TempDir() + "/vx_differential_" + std::to_string(seed) + ".lua";
        std::string reference = runReference(script, path);
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t nl; (nl = reference.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(reference.substr(start, nl - start));
        // Line i belongs to program i, so a missing or extra line would compare results of
        // different programs.
        ASSERT_EQ(lines.size(), programs.size()) << reference;
        int failures = 0;
        // The limit is tested between programs, so 9 failures may still grow to 14 with the five
        // shapes of the next one.
        for (size_t i = 0; i < programs.size() && failures < 10; i++) {
            for (size_t k = 0; k < programs[i].size(); k++) {
                std::string got = ours(s.L, programs[i][k]);
                if (got != lines[i]) {
                    failures++;
                    ADD_FAILURE() << "shape " << k << " gives " << got << ", lua5.4 " << lines[i] << ":\n"
                                  << programs[i][k];
                }
            }
        }
        std::remove(path.c_str());
    }
}
