// Code generation: instruction selection, constant folding on 32-bit
// numbers, register and scope limits, line information, constructors and
// the compiler's error messages.
#include "compiler_support.h"

using namespace compiler_test;

namespace {

// Compiles source and returns its main prototype (left on the stack).
Proto* mainOf(State& s, const std::string& source)
{
    // EXPECT is used because gtest's ASSERT macros need a function returning void. A failed
    // compile yields nullptr, which each caller checks with its own ASSERT_NE.
    std::string err = compile(s.L, source);
    EXPECT_EQ(err, "") << source;
    return err.empty() ? topProto(s.L) : nullptr;
}

// Valid only when code[pc] is an OP_LOADK, whose Bx field is the index into the constant table.
const TValue* constantLoaded(const Proto* p, int pc)
{
    Instruction i = p->code[pc];
    return &p->k[GETARG_Bx(i)];
}

}  // namespace

TEST(CompilerCodegen, NumberLoadsPickTheImmediateForms)
{
    State s;
    // The signed immediate is Bx minus 65535 with Bx at most 131071, so it covers -65535 to 65536.
    // 65537 is the first integer to need a constant, and -65535 still fits. A float takes LOADF
    // only when it has an integral value in that range, so 2.0 does and 2.5 does not.
    Proto* p = mainOf(s, "local a = 65536 local b = 65537 local c = 2.0 local d = 2.5 local e = -65535");
    ASSERT_NE(p, nullptr);
    // code[0] is VARARGPREP of the main function
    EXPECT_EQ(GET_OPCODE(p->code[1]), OP_LOADI);
    EXPECT_EQ(GETARG_sBx(p->code[1]), 65536);
    EXPECT_EQ(GET_OPCODE(p->code[2]), OP_LOADK);
    EXPECT_EQ(ivalue(constantLoaded(p, 2)), 65537);
    EXPECT_EQ(GET_OPCODE(p->code[3]), OP_LOADF);
    EXPECT_EQ(GETARG_sBx(p->code[3]), 2);
    EXPECT_EQ(GET_OPCODE(p->code[4]), OP_LOADK);
    EXPECT_EQ(fltvalue(constantLoaded(p, 4)), 2.5f);
    EXPECT_EQ(GET_OPCODE(p->code[5]), OP_LOADI);
}

TEST(CompilerCodegen, ConstantFoldingUses32BitNumbers)
{
    State s;
    // Unfolded cases are those that would raise an error (1 // 0, 1 % 0, 1.5 | 0) or give NaN or a
    // float zero. Integer results wrap at 32 bits, so 0x7FFFFFFF + 1 becomes -2147483648. Unary
    // minus binds tighter than %, and the remainder takes the divisor's sign, so -7 % 2 is 1.
    struct Case {
        const char* expr;
        bool folded;
        bool isint;
        double value;
    } cases[] = {
        {"2^31", true, false, 2147483648.0},
        {"0x7FFFFFFF + 1", true, true, -2147483648.0},
        {"7 // 2", true, true, 3},
        {"-7 % 2", true, true, 1},
        {"1 << 31", true, true, -2147483648.0},
        {"1 // 0", false, false, 0},
        {"0 / 0", false, false, 0},
        {"1 % 0", false, false, 0},
        {"1.5 | 0", false, false, 0},
        {"-(0.0)", false, false, 0},
        {"3 - 3.0", false, false, 0},  // a zero float result is left to run time
    };
    for (const Case& c : cases) {
        Proto* p = mainOf(s, std::string("local x = ") + c.expr);
        ASSERT_NE(p, nullptr);
        OpCode op = GET_OPCODE(p->code[1]);
        // The opcode alone is not enough, since an unfolded 1 // 0 also begins by loading its
        // first operand. Only a load followed directly by RETURN shows that nothing is left to
        // compute.
        bool loadsConstant = (op == OP_LOADI || op == OP_LOADF || op == OP_LOADK) &&
                             GET_OPCODE(p->code[2]) == OP_RETURN;
        EXPECT_EQ(loadsConstant, c.folded) << c.expr;
        // isint and value are compared only for results kept in the constant table. 3 and 1 fit
        // LOADI and are checked by opcode.
        if (c.folded && op == OP_LOADK) {
            const TValue* k = constantLoaded(p, 1);
            EXPECT_EQ(ttisinteger(k), c.isint) << c.expr;
            EXPECT_EQ(ttisinteger(k) ? (double)ivalue(k) : (double)fltvalue(k), c.value) << c.expr;
        }
        // Drops the function that mainOf left on the stack; p must not be used after this.
        lua_pop(s.L, 1);
    }
}

TEST(CompilerCodegen, ImmediateArithmeticAndComparisons)
{
    State s;
    Proto* p = mainOf(s, "local a = ... local b = a - 1 local c = a - -128 local d = 1 < a local e = a == 1.0");
    ASSERT_NE(p, nullptr);
    int addi = findOp(p, OP_ADDI);
    ASSERT_GE(addi, 0);
    // a - 1 is emitted as a + (-1), as there is no subtract-immediate instruction.
    EXPECT_EQ(GETARG_sC(p->code[addi]), -1);
    ASSERT_EQ(GET_OPCODE(p->code[addi + 1]), OP_MMBINI);
    // MMBINI keeps the original operand 1 and the subtraction event, so a metamethod still sees a
    // - 1 and not the rewritten addition.
    EXPECT_EQ(GETARG_sB(p->code[addi + 1]), 1);
    EXPECT_EQ(GETARG_C(p->code[addi + 1]), TM_SUB);
    // The signed C field holds -127 to 128. Both the operand and its negation must fit: 128 does
    // but -128 does not, so SUBK is used.
    EXPECT_EQ(findOp(p, OP_ADDI, addi + 1), -1);  // subtracting -128 needs a constant
    EXPECT_GE(findOp(p, OP_SUBK), 0);
    // 1 < a is turned round into a > 1, which puts the register in A and the constant in the
    // immediate field.
    int gti = findOp(p, OP_GTI);
    ASSERT_GE(gti, 0);
    EXPECT_EQ(GETARG_A(p->code[gti]), 0);  // a's register
    EXPECT_EQ(GETARG_sB(p->code[gti]), 1);
    int eqi = findOp(p, OP_EQI);
    ASSERT_GE(eqi, 0);
    // C records that the literal was a float, so that a metamethod can be given 1.0 and not the
    // integer 1.
    EXPECT_EQ(GETARG_C(p->code[eqi]), 1);  // written as a float
}

TEST(CompilerCodegen, ConcatenationAndNilLoadsMerge)
{
    State s;
    // Concatenation is right associative, so b .. c is built first and then widened to take in a:
    // one instruction over three registers in place of two over two.
    Proto* p = mainOf(s, "local a, b, c = ... local d = a .. b .. c");
    ASSERT_NE(p, nullptr);
    int cc = findOp(p, OP_CONCAT);
    ASSERT_GE(cc, 0);
    EXPECT_EQ(GETARG_B(p->code[cc]), 3);
    EXPECT_EQ(findOp(p, OP_CONCAT, cc + 1), -1);
    lua_pop(s.L, 1);
    p = mainOf(s, "local x local y");
    ASSERT_NE(p, nullptr);
    int ln = findOp(p, OP_LOADNIL);
    ASSERT_GE(ln, 0);
    EXPECT_EQ(GETARG_A(p->code[ln]), 0);
    // B counts the registers after the first, so 1 covers x and y even though they come from
    // separate statements.
    EXPECT_EQ(GETARG_B(p->code[ln]), 1);  // two registers
    EXPECT_EQ(findOp(p, OP_LOADNIL, ln + 1), -1);
}

TEST(CompilerCodegen, CompoundAssignmentOnAGlobal)
{
    State s;
    Proto* p = mainOf(s, "x += 1");
    ASSERT_NE(p, nullptr);
    // MMBINI is the fallback for ADDI and is skipped when the addition succeeds. The function ends
    // in RETURN and not RETURN0 because a main function is vararg.
    std::vector<OpCode> want = {OP_VARARGPREP, OP_GETTABUP, OP_ADDI, OP_MMBINI, OP_SETTABUP, OP_RETURN};
    EXPECT_EQ(opcodes(p), want);
}

TEST(CompilerCodegen, CompoundAssignmentKeepsTheIndexedTableInATemp)
{
    State s;
    Proto* p = mainOf(s, "a.b.c -= 2");
    ASSERT_NE(p, nullptr);
    // a.b is evaluated once: one GETTABUP, one GETFIELD for b, one for c
    int gets = 0;
    for (OpCode op : opcodes(p))
        gets += (op == OP_GETFIELD || op == OP_GETTABUP);
    // Evaluating a.b again for the store would add another GETTABUP and GETFIELD and bring the
    // count to 5.
    EXPECT_EQ(gets, 3);
    bool temp = false;
    // The table is held in a register under a hidden local while the right side is evaluated. The
    // parentheses in its name keep it from matching any identifier in a program.
    for (int i = 0; i < p->sizelocvars; i++)
        temp |= std::string(getstr(p->locvars[i].varname)) == "(temp)";
    EXPECT_TRUE(temp);
}

TEST(CompilerCodegen, NumericForUsesFourConsecutiveRegisters)
{
    State s;
    Proto* p = mainOf(s, "for i = 1, 3 do local y = i end");
    ASSERT_NE(p, nullptr);
    int prep = findOp(p, OP_FORPREP);
    int loop = findOp(p, OP_FORLOOP);
    ASSERT_GE(prep, 0);
    ASSERT_GT(loop, prep);
    EXPECT_EQ(GETARG_A(p->code[prep]), GETARG_A(p->code[loop]));
    // Both distances count from the instruction after the jump. FORPREP's Bx leads to FORLOOP, and
    // a loop that does not run goes one further, past it. FORLOOP's Bx leads back to prep + 1, the
    // first instruction of the body.
    EXPECT_EQ(GETARG_Bx(p->code[prep]), loop - prep - 1);
    EXPECT_EQ(GETARG_Bx(p->code[loop]), loop - prep);
    int state = 0;
    for (int i = 0; i < p->sizelocvars; i++)
        state += std::string(getstr(p->locvars[i].varname)) == "(for state)";
    // Three hidden state variables plus the visible i make up the four registers.
    EXPECT_EQ(state, 3);
}

TEST(CompilerCodegen, ConstructorFlushesEveryFiftyItems)
{
    State s;
    std::string src = "local t = {";
    for (int i = 1; i <= 120; i++)
        src += std::to_string(i) + ",";
    src += "}";
    Proto* p = mainOf(s, src);
    ASSERT_NE(p, nullptr);
    std::vector<std::pair<int, int>> lists;  // (B, C) of each SETLIST
    for (int i = 0; i < p->sizecode; i++)
        if (GET_OPCODE(p->code[i]) == OP_SETLIST)
            lists.push_back({GETARG_B(p->code[i]), GETARG_C(p->code[i])});
    // B is the number of items stored and C the number already in the table, so 120 items are
    // written as 50 after 0, 50 after 50 and 20 after 100. Flushing in batches keeps pending items
    // from using up the registers.
    std::vector<std::pair<int, int>> want = {{50, 0}, {50, 50}, {20, 100}};
    EXPECT_EQ(lists, want);
    int nt = findOp(p, OP_NEWTABLE);
    EXPECT_EQ(GETARG_C(p->code[nt]), 120);
    // NEWTABLE is followed by an EXTRAARG even when the size fits in C, as 120 does.
    EXPECT_EQ(GET_OPCODE(p->code[nt + 1]), OP_EXTRAARG);
}

TEST(CompilerCodegen, TailCallsExceptInsideCloseScopes)
{
    State s;
    Proto* p = mainOf(s, "local function f() return g() end local function h() local x <close> = nil return g() end");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->sizep, 2);
    EXPECT_GE(findOp(p->p[0], OP_TAILCALL), 0);
    // x must be closed after g returns, so h's frame has to outlive the call and a tail call is
    // not possible.
    EXPECT_EQ(findOp(p->p[1], OP_TAILCALL), -1);
    EXPECT_GE(findOp(p->p[1], OP_TBC), 0);
}

TEST(CompilerCodegen, AbsoluteLineEntryEvery128Instructions)
{
    State s;
    // With everything on one line the line differences stay small, so only the instruction count
    // can force an absolute entry.
    std::string src = "local a = 0";
    for (int i = 0; i < 300; i++)
        src += " a = a + 1";  // all on line 1
    Proto* p = mainOf(s, src);
    ASSERT_NE(p, nullptr);
    ASSERT_GE(p->sizeabslineinfo, 1);
    EXPECT_EQ(p->abslineinfo[0].pc, 128);
    // -128 is not a line difference but the mark that sends the reader to abslineinfo for this
    // instruction.
    EXPECT_EQ(p->lineinfo[128], -128);
    for (int j = 1; j < p->sizeabslineinfo; j++)
        EXPECT_LE(p->abslineinfo[j].pc - p->abslineinfo[j - 1].pc, 128);
}

TEST(CompilerCodegen, LimitsOfLocalsUpvaluesAndRegisters)
{
    State s;
    auto locals = [](int n, const char* prefix) {
        std::string src = prefix;
        for (int i = 0; i < n; i++)
            src += "local v" + std::to_string(i) + " ";
        return src;
    };
    EXPECT_EQ(compile(s.L, locals(220, "")), "");
    lua_pop(s.L, 1);
    EXPECT_EQ(compile(s.L, locals(221, "")),
              "test:1: too many local variables (limit is 220) in main function near <eof>");
    EXPECT_EQ(compile(s.L, "\nlocal function f() " + locals(221, "") + " end"),
              "test:2: too many local variables (limit is 220) in function at line 2 near 'end'");

    // 255 upvalues: locals spread over two enclosing functions
    auto upvalues = [](int n) {
        std::string src = "local function outer() ";
        for (int i = 0; i < n; i++)
            src += (i % 200 == 0 ? std::string(i ? " return function() " : "")  : "") + "local u" + std::to_string(i) + " ";
        src += " return function() ";
        for (int i = 0; i < n; i++)
            src.append("u").append(std::to_string(i)).append(" = 1 ");
        src += " end end end";
        return src;
    };
    EXPECT_EQ(compile(s.L, upvalues(255)), "");
    lua_pop(s.L, 1);
    EXPECT_NE(compile(s.L, upvalues(256)).find("too many upvalues (limit is 255)"), std::string::npos);

    // 254 registers: a call with many arguments
    auto call = [](int nargs) {
        std::string src = "local f = ... f(";
        for (int i = 0; i < nargs; i++)
            src += (i ? ",1" : "1");
        return src + ")";
    };
    EXPECT_EQ(compile(s.L, call(252)), "");  // f, the callee and 252 arguments
    lua_pop(s.L, 1);
    EXPECT_NE(compile(s.L, call(253)).find("function or expression needs too many registers"), std::string::npos);
}

TEST(CompilerCodegen, CompileTimeConstantsAreNotUpvalues)
{
    State s;
    Proto* p = mainOf(s, "local K <const> = 42 local function f() return K end");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->sizep, 1);
    EXPECT_EQ(p->p[0]->sizeupvalues, 0);
    // f is not vararg, so its code starts directly with the load and not with VARARGPREP. The
    // value 42 is placed in f itself.
    EXPECT_EQ(GET_OPCODE(p->p[0]->code[0]), OP_LOADI);
}

TEST(CompilerCodegen, ErrorMessages)
{
    State s;
    // Messages are compared in full, including the quoting of the token after "near", which
    // differs between += and '~='. Constants known at compile time (1) and those held in a
    // register ({}) must give the same assignment error.
    struct Case {
        const char* src;
        const char* want;
    } cases[] = {
        {"a, b += 1", "test:1: compound assignment not allowed on lists near +="},
        {"local c <const> = 1; c += 1", "test:1: attempt to assign to const variable 'c'"},
        {"local c <const> = {}; c += 1", "test:1: attempt to assign to const variable 'c'"},
        {"local d <close> = nil; d -= 1", "test:1: attempt to assign to const variable 'd'"},
        {"local k <const> = 1; function k() end", "test:1: attempt to assign to const variable 'k'"},
        {"f() += 1", "test:1: syntax error near +="},
        {"b ~= 1", "test:1: syntax error near '~='"},
        {"break", "test:1: break outside loop at line 1"},
        {"goto nowhere", "test:1: no visible label 'nowhere' for <goto> at line 1"},
        {"do goto l; local y; ::l:: print(y) end", "test:1: <goto l> at line 1 jumps into the scope of local 'y'"},
        {"::a:: ::a::", "test:1: label 'a' already defined on line 1"},
        {"local x <foo> = 1", "test:1: unknown attribute 'foo'"},
        {"local a <close>, b <close> = 1, 2", "test:1: multiple to-be-closed variables in local list"},
        {"end", "test:1: <eof> expected near 'end'"},
        {"local function f() return ... end", "test:1: cannot use '...' outside a vararg function near '...'"},
        {"for a b in c do end", "test:1: '=' or 'in' expected near 'b'"},
        {"function f(a, 1) end", "test:1: <name> or '...' expected near '1'"},
        {"f:m 1", "test:1: function arguments expected near '1'"},
        {"if x then\n\nx = 1", "test:3: 'end' expected (to close 'if' at line 1) near <eof>"},
        {"x = (1", "test:1: ')' expected near <eof>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compile(s.L, c.src), c.want) << c.src;
}

TEST(CompilerCodegen, GotoToTheLastLabelOfALoopBodySkipsLocals)
{
    State s;
    // The label is the last statement of its block, so it counts as outside the scope of z and the
    // goto is allowed. In the error table above, print(y) follows the label, and the same kind of
    // jump is rejected.
    EXPECT_EQ(run(s.L, "for i = 1, 3 do if i == 2 then goto continue end local z = i ::continue:: end"), "ok");
}
