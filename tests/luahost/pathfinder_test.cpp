// vantorix.pathfinder: grid paths whose costs match an independent
// shortest-path search in the test (random grids, with and without
// diagonals), the documented cases (corners, an excluded cell, start at
// the goal, stopping next to it, ties, first weight kept), lookups by id and
// position across changes (negative ids, removal, moves), the refusals
// (negative weights, foreign nodes, the node limit) and object lifetimes.
#include <gtest/gtest.h>

#include <queue>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host_runtime.h"

namespace {

// Drives vantorix.pathfinder through Lua and checks the text that comes back. SetUp binds the
// module to the Lua global P, then each test builds graphs with run and reads results with eval,
// as strings such as "1,4,7" or "nil". Values left in Lua globals by one run are read by later
// calls in the same test, so the order of statements matters. Random grids are judged by two C++
// helpers that share no code with the module: one finds the lowest cost, the other prices the path
// returned. The other tests compare against fixed ids, counts and message fragments.
class Pathfinder : public lht::HostRuntime {
protected:
    void SetUp() override
    {
        lht::HostRuntime::SetUp();
        // The assertions are fatal because GoogleTest skips the test body after a fatal failure in
        // SetUp, so no test goes on without P.
        ASSERT_EQ(launchSource("P = vantorix.pathfinder function vantorix.update() end"), 0) << errorText();
        ASSERT_EQ(rt->runFrames(1), 1) << errorText();
    }
};

// The naive twin: Dijkstra over the grid's cells (10 straight, 14 diagonal),
// -1 when the goal cannot be reached.
int shortestCost(int w, int h, bool diagonals, const std::vector<int>& included, int from, int to)
{
    // INT32_MAX marks a cell not reached yet. It is compared but not added to, so it cannot
    // overflow.
    std::vector<int> best(w * h, INT32_MAX);
    using Item = std::pair<int, int>;
    // std::greater turns the queue into a min-heap, and pairs compare cost first, so the cheapest
    // open cell comes out next.
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> open;
    best[from] = 0;
    open.push({0, from});
    while (!open.empty()) {
        auto [cost, cell] = open.top();
        open.pop();
        // A cell is pushed again whenever its cost improves, and older entries stay queued. Any
        // entry dearer than the recorded best is stale and is dropped here.
        if (cost > best[cell]) continue;
        // Steps are all positive, so the first time the goal is popped its cost is final. With
        // from equal to to, this returns 0 at once.
        if (cell == to) return cost;
        int r = cell / w, c = cell % w;
        for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc) {
                // A diagonal step is judged by its target cell alone; excluded cells beside the
                // corner do not block it.
                if ((dr == 0 && dc == 0) || (!diagonals && dr != 0 && dc != 0)) continue;
                int nr = r + dr, nc = c + dc;
                // The bounds tests must come before the included lookup, which would otherwise
                // index outside the grid.
                if (nr < 0 || nc < 0 || nr >= h || nc >= w || !included[nr * w + nc]) continue;
                int step = dr != 0 && dc != 0 ? 14 : 10;
                int n = nr * w + nc;
                if (cost + step < best[n]) {
                    best[n] = cost + step;
                    open.push({best[n], n});
                }
            }
    }
    return -1;
}

// Cost of a path of grid ids (1-based, row-major); -1 when a step is not a
// move between included neighbours.
int pathCost(int w, bool diagonals, const std::vector<int>& included, const std::vector<int>& ids)
{
    int cost = 0;
    for (size_t i = 0; i < ids.size(); ++i) {
        // Ids must lie in 1 to the cell count, as the index is used unchecked. Callers compare the
        // result with a reachable cost, so -1 always shows up as a mismatch there.
        int cell = ids[i] - 1;
        if (!included[cell]) return -1;
        if (i == 0) continue;
        int prev = ids[i - 1] - 1;
        int dr = std::abs(cell / w - prev / w), dc = std::abs(cell % w - prev % w);
        // Comparing rows and columns catches steps that wrap round an edge: with w = 5, ids 5 and
        // 6 are cells 4 and 5, giving dr = 1 and dc = 4, which is refused. Once both are at most
        // 1, a sum of 2 means a diagonal and 0 means standing still.
        if (dr > 1 || dc > 1 || dr + dc == 0 || (!diagonals && dr + dc == 2)) return -1;
        cost += dr + dc == 2 ? 14 : 10;
    }
    return cost;
}

// Empty text gives an empty list. Text that is not a number, such as "none", makes std::stoi
// throw.
std::vector<int> parseIDs(const std::string& text)
{
    std::vector<int> ids;
    std::stringstream s(text);
    std::string item;
    while (std::getline(s, item, ',')) ids.push_back(std::stoi(item));
    return ids;
}

TEST_F(Pathfinder, GridPathsCostWhatAnIndependentSearchFinds)
{
    // The fixed seed gives the same grids on every run, so a failing round can be repeated.
    std::mt19937 random(7);
    int found = 0;
    for (int round = 0; round < 40; ++round) {
        // Widths run from 5 to 20 and heights from 5 to 16.
        int w = 5 + (int)(random() % 16), h = 5 + (int)(random() % 12);
        bool diagonals = round % 2 == 1;
        std::vector<int> included(w * h);
        for (int i = 0; i < w * h; ++i) included[i] = random() % 100 < 72 ? 1 : 0;
        int from = (int)(random() % (w * h)), to = (int)(random() % (w * h));
        // Both ends are forced open because shortestCost does not check its start cell. They may
        // be the same cell, which gives a path of one id and cost 0.
        included[from] = included[to] = 1;
        std::string list;
        for (int i = 0; i < w * h; ++i) {
            if (i > 0) list += ',';
            list += included[i] ? '1' : '0';
        }
        run("g = P.graph.new2DGrid(" + std::to_string(w) + ", " + std::to_string(h) + ", " +
            (diagonals ? "true" : "false") + ", {" + list + "})");
        std::string path = eval("(function() local p = g:findPathWithIDs(" + std::to_string(from + 1) + ", " +
                                std::to_string(to + 1) + ") return p and table.concat(p, ',') or 'none' end)()");
        int expected = shortestCost(w, h, diagonals, included, from, to);
        SCOPED_TRACE("round " + std::to_string(round) + " path " + path);
        if (expected < 0) {
            EXPECT_EQ(path, "none");
            continue;
        }
        ++found;
        std::vector<int> ids = parseIDs(path);
        ASSERT_FALSE(ids.empty());
        EXPECT_EQ(ids.front(), from + 1);
        EXPECT_EQ(ids.back(), to + 1);
        // Costs are compared instead of ids, since several routes can be equally cheap.
        EXPECT_EQ(pathCost(w, diagonals, included, ids), expected);
    }
    // Guards against a run in which nearly every goal is unreachable. Diagonals are on in 20 of
    // the 40 rounds, so more than 20 found paths must include both kinds of grid.
    EXPECT_GT(found, 20);
}

TEST_F(Pathfinder, DocumentedGridCases)
{
    struct Case {
        const char* setup;
        const char* call;
        const char* ids;
    } cases[] = {
        // Five nodes, cost 40; of the equal routes the tie rule takes the
        // later-inserted neighbour (down before right).
        {"g = P.graph.new2DGrid(3, 3)", "g:findPathWithIDs(1, 9)", "1,4,7,8,9"},
        {"g = P.graph.new2DGrid(3, 3, true)", "g:findPathWithIDs(1, 9)", "1,5,9"},
        {"g = P.graph.new2DGrid(3, 3, false, {1,1,1, 1,0,1, 1,1,1})", "g:findPathWithIDs(4, 6)", "4,7,8,9,6"},
        {"g = P.graph.new2DGrid(3, 3)", "g:findPathWithIDs(5, 5)", "5"},
        {"g = P.graph.new2DGrid(3, 3)", "g:findPathWithIDs(2, 3, nil, true)", "2"},
        {"g = P.graph.new2DGrid(4, 1)", "g:findPathWithIDs(1, 4, nil, true)", "1,2,3"},
        {"g = P.graph.new2DGrid(3, 3, false, {1,1,1, 0,0,0, 1,1,1})", "g:findPathWithIDs(1, 9)", "none"},
    };
    for (const Case& c : cases) {
        run(c.setup);
        EXPECT_EQ(eval(std::string("(function() local p = ") + c.call +
                       " return p and table.concat(p, ',') or 'none' end)()"),
                  c.ids)
            << c.setup << " " << c.call;
    }
    // The excluded centre still counts as a node and keeps id 5, but has no connections. Ids
    // therefore stay row-major whatever is left out.
    run("g = P.graph.new2DGrid(3, 3, false, {1,1,1, 1,0,1, 1,1,1})");
    EXPECT_EQ(eval("#g:allNodes()"), "9");
    EXPECT_EQ(eval("#g:nodeWithID(5):connectedNodes()"), "0");
    EXPECT_EQ(eval("g:findPath(g:nodeWithID(1), g:nodeWithID(3))[2].id"), "2");
}

TEST_F(Pathfinder, TiesExpandTheLaterNodeAndTheFirstWeightStays)
{
    // Both routes from s to goal cost 10, and the heuristic returns 0 everywhere, so the tie rule
    // alone decides. It picks b, which was connected after a.
    run(R"(
        g = P.graph.new()
        s, a, b, goal = g:addNewNode(1), g:addNewNode(2), g:addNewNode(3), g:addNewNode(4)
        s:addConnection(a, 5) s:addConnection(b, 5)
        a:addConnection(goal, 5) b:addConnection(goal, 5)
        zero = function() calls = (calls or 0) + 1 return 0 end
    )");
    EXPECT_EQ(eval("table.concat(g:findPathWithIDs(1, 4, zero), ',')"), "1,3,4");
    EXPECT_NE(eval("calls"), "nil");
    // A second connection to the same node keeps the first weight.
    run("s:addConnection(goal, 100) s:addConnection(goal, 1)");
    // Had the second weight replaced the first, the direct link would cost 1 and win as 1,4. At
    // 100 it loses to the route costing 10.
    EXPECT_EQ(eval("table.concat(g:findPathWithIDs(1, 4, zero), ',')"), "1,3,4");
    run("h = P.graph.new() x, y = h:addNewNode(1), h:addNewNode(2) x:addConnection(y, 1) x:addConnection(y, 50)");
    EXPECT_EQ(eval("table.concat(h:findPathWithIDs(1, 2), ',')"), "1,2");
    // Six arguments: no connections.
    run("n = g:addNewNode(9, 1, 1, {s}, {1}) m = g:addNewNode(10, 2, 2, {s}, {1}, false)");
    // The colon passes g as a hidden first argument, so the call for n has six and the one for m
    // seven. The connection is made when the last flag is given, even as false.
    EXPECT_EQ(eval("#n:connectedNodes() .. ',' .. #m:connectedNodes()"), "0,1");
    EXPECT_NE(eval("g:findPathWithIDs(1, 4, function() error('from the heuristic') end)").find("from the heuristic"),
              std::string::npos);
}

TEST_F(Pathfinder, LookupsFollowEveryChange)
{
    run("g = P.graph.new(3)");
    EXPECT_EQ(eval("g:nodeWithID(2).id .. ',' .. g:nodeWithID(2).x .. ',' .. g:nodeWithID(2).y"), "2,1,1");
    run("g:addNewNode(10, 4, 4)");
    EXPECT_EQ(eval("g:nodeWithID(1).id + g:nodeWithID(2).id + g:nodeWithID(3).id + g:nodeWithID(10).id"), "16");
    // A repeated id does not make ids look sequential.
    run("g2 = P.graph.new(3) g2:addNewNode(3)");
    // The graph holds four nodes with ids 1, 2, 3 and 3. A lookup that used the id as a list
    // position would wrongly return the fourth node.
    EXPECT_EQ(eval("g2:nodeWithID(4)"), "nil");
    // Removing a node shifts the list: lookups by id still find the rest.
    run("g3 = P.graph.new(3) removed = g3:removeNodeWithID(2)");
    EXPECT_EQ(eval("g3:nodeWithID(3).id .. ',' .. tostring(g3:nodeWithID(2)) .. ',' .. removed.id"), "3,nil,2");
    run("g3:addNode(removed)");
    EXPECT_EQ(eval("g3:nodeWithID(2).id"), "2");
    // Negative and large ids, moves by field and by setXY.
    run("g4 = P.graph.new() a = g4:addNewNode(-5, 2, 3) b = g4:addNewNode(-2147483648) c = g4:addNewNode(7, 9, 9)");
    EXPECT_EQ(eval("g4:nodeWithID(-5) == a and g4:nodeWithID(-2147483648) == b and g4:nodeWithID(-4) == nil"), "true");
    EXPECT_EQ(eval("g4:nodeWithXY(2, 3) == a"), "true");
    run("a.x = 5");
    // Assigning the field directly must update position lookups too: the new place finds the node
    // and the old one no longer does.
    EXPECT_EQ(eval("g4:nodeWithXY(5, a.y) == a and g4:nodeWithXY(2, 3) == nil"), "true");
    run("c:setXY(1, 2) a.id = 70");
    EXPECT_EQ(eval("g4:nodeWithXY(1, 2) == c and g4:nodeWithID(70) == a and g4:nodeWithID(-5) == nil"), "true");
    EXPECT_EQ(eval("g4:setXYForNodeWithID(7, 3, 3) and not g4:setXYForNodeWithID(8, 1, 1)"), "true");
    EXPECT_EQ(eval("g4:removeNodeWithXY(3, 3) == c and g4:nodeWithXY(3, 3) == nil"), "true");
    // The expected message shows each coordinate one lower than the call passed: 3, 4 appears as
    // 2, 3.
    EXPECT_NE(eval("c:addConnectionToNodeWithXY(3, 4, 1)").find("Node at 2, 3 was not found."), std::string::npos);
    EXPECT_NE(eval("(function() a.z = 1 end)()").find("Could not set value for 'z' on vantorix.pathfinder.node"),
              std::string::npos);
    EXPECT_EQ(eval("a.z"), "nil");
    // new with coordinates.
    run("g5 = P.graph.new(2, {[2] = {4, 5}, [9] = {1, 1}})");
    // Keys in the coordinate table are node ids; the entry for 9 matches neither of the two nodes
    // and must not make the call fail.
    EXPECT_EQ(eval("g5:nodeWithXY(4, 5).id"), "2");
}

TEST_F(Pathfinder, RefusalsAndLimits)
{
    // The second graph exists to supply other, a node foreign to g, for the cases below.
    run("g = P.graph.new(2) h = P.graph.new(1) a, b, other = g:nodeWithID(1), g:nodeWithID(2), h:nodeWithID(1)");
    struct Case {
        const char* call;
        const char* message;
    } cases[] = {
        {"a:addConnection(b, -1)", "must not be negative"},
        {"g:addConnectionToNodeWithID(1, 2, -3)", "must not be negative"},
        {"a:addConnection(other, 1)", "Connections can only be made between nodes belonging to the same graph."},
        {"g:addNewNode(3, 1, 1, {other}, {1}, true)", "same graph"},
        {"g:addNode(other)", "Nodes can only be added to the graph in which they were originally created."},
        {"g:addNodes(5)", "The `nodes` argument must be a table."},
        {"g:addConnections(5)", "Table required for first argument."},
        {"g:addConnections({[1] = 5})", "Connections array must consist of only tables"},
        {"P.graph.new(1, 5)", "`coordinates` argument must be a table."},
        {"P.graph.new(32768)", "cannot contain more than 32767 nodes."},
        {"P.graph.new2DGrid(200, 200)", "cannot contain more than 32767 nodes."},
        {"P.graph.new2DGrid(2, 2, false, {1, 1})", "includedNodes must contain a number of elements equal to (width * height)"},
        {"a:addConnections({b}, {1, 2})", "The nodes and weights arrays must contain the same number of elements."},
        {"a:addConnections(b, {1})", "The nodes and weights arguments to addConnections() must be tables"},
        {"g:addNewNode(4, 1, 1, {b}, {1, 2}, true)", "The connectedNodes and weights arrays must contain the same number"},
        {"g:addNewNode(4, 1, 1, 5, {1}, true)", "The connectedNodes and weights arguments must be arrays"},
    };
    // Messages are matched as fragments. The eval in the failure text runs only when the check
    // fails, so a passing case makes its call once.
    for (const Case& c : cases) EXPECT_NE(eval(c.call).find(c.message), std::string::npos) << c.call << ": " << eval(c.call);
    EXPECT_EQ(eval("g:findPath(a, other)"), "nil");
    // Exactly 32767 nodes are accepted; one more is refused by either way of adding.
    run("full = P.graph.new(32767)");
    EXPECT_NE(eval("full:addNewNode(1)").find("cannot contain more than"), std::string::npos);
    EXPECT_NE(eval("full:addNewNodes(1)").find("cannot contain more than"), std::string::npos);
    run("full = nil");
}

TEST_F(Pathfinder, NodesKeepTheirGraphAlive)
{
    // The graph is a local of this chunk, so afterwards the node in kept is the script's only hold
    // on it.
    run("local g = P.graph.new2DGrid(3, 1) kept = g:nodeWithID(2) same = g:nodeWithID(2) == kept g = nil");
    run("collectgarbage() collectgarbage()");
    EXPECT_EQ(eval("same"), "true");
    // The middle cell of a three-cell row must still list both neighbours, 1 and 3, after
    // collection.
    EXPECT_EQ(eval("#kept:connectedNodes() .. ',' .. kept:connectedNodes()[1].id"), "2,1");
    run("kept = nil collectgarbage() collectgarbage()");
    // The graph's own lookups and connections made with ids.
    run("g = P.graph.new(4) g:addConnections({[1] = {2, 1, 3, 5}, [2] = {4, 1}, [3] = {4, 1}, [77] = {1, 1}})");
    // Each list holds pairs of target id and weight, so going through 2 costs 1 + 1 = 2 and
    // through 3 costs 5 + 1 = 6. Key 77 has no node and is passed over.
    EXPECT_EQ(eval("table.concat(g:findPathWithIDs(1, 4), ',')"), "1,2,4");
    EXPECT_EQ(eval("g:findPathWithIDs(1, 99)"), "nil");
    run("g:removeAllConnectionsFromNodeWithID(2, true)");
    EXPECT_EQ(eval("table.concat(g:findPathWithIDs(1, 4), ',')"), "1,3,4");
    run("g:removeAllConnections()");
    EXPECT_EQ(eval("g:findPathWithIDs(1, 4)"), "nil");
}

}  // namespace
