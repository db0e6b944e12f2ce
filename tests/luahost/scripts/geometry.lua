-- Geometry classes, table-driven: each case computes a value (or a list of
-- values) and names what it must be. Numbers compare within 1e-4 unless the
-- expectation is marked exact; failures collect in the global `failures`.
local geo = vantorix.geometry
local V, P, S, L, R, A, Poly, T =
    geo.vector2D, geo.point, geo.size, geo.lineSegment, geo.rect, geo.arc, geo.polygon, geo.affineTransform

local problems = {}
local function same(a, b, exact)
    if type(a) == "number" and type(b) == "number" then
        if exact then return a == b and math.type(a) == math.type(b) end
        if a ~= a then return b ~= b end
        if a == math.huge or a == -math.huge then return a == b end
        return math.abs(a - b) < 1e-4
    end
    return a == b
end

-- want: a value, or {list...} compared element by element with the results.
local function check(name, fn, want, exact)
    local got = table.pack(pcall(fn))
    if not got[1] then
        problems[#problems + 1] = name .. ": raised " .. tostring(got[2])
        return
    end
    local wants = type(want) == "table" and want or {want}
    local n = type(want) == "table" and #want or 1
    for i = 1, n do
        if not same(got[i + 1], wants[i], exact) then
            problems[#problems + 1] = string.format("%s: result %d is %s, want %s", name, i,
                tostring(got[i + 1]), tostring(wants[i]))
        end
    end
end

local function raises(name, fn, text)
    local ok, err = pcall(fn)
    if ok then
        problems[#problems + 1] = name .. ": did not raise"
    elseif text and not string.find(tostring(err), text, 1, true) then
        problems[#problems + 1] = name .. ": raised '" .. tostring(err) .. "', want '" .. text .. "'"
    end
end

local function xy(p) return p.x, p.y end
local function rect4(r) return r.x, r.y, r.width, r.height end
local function mt(o) return getmetatable(o).__name end

local square = function() return Poly.new(0, 0, 10, 0, 10, 10, 0, 10, 0, 0) end
local star = function()
    local pts = {}
    for k = 0, 4 do
        local a = math.rad(90 + k * 144)
        pts[#pts + 1] = 50 + 40 * math.cos(a)
        pts[#pts + 1] = 50 - 40 * math.sin(a)
    end
    return Poly.new(table.unpack(pts))
end

-- Module and object model
check("distanceToPoint", function() return geo.distanceToPoint(0, 0, 3, 4) end, 5.0)
check("squaredDistanceToPoint", function() return geo.squaredDistanceToPoint(0, 0, 3, 4) end, 25.0)
check("kFlippedXY is the integer 3", function() return geo.kFlippedXY, geo.kUnflipped, geo.kFlippedX, geo.kFlippedY end,
    {3, 0, 1, 2}, true)
check("class names", function() return mt(V.new(1, 2)), mt(P.new(1, 2)), mt(S.new(1, 2)), mt(L.new(0, 0, 1, 1)),
    mt(R.new(0, 0, 1, 1)), mt(A.new(0, 0, 1, 0, 90)), mt(Poly.new(2)), mt(T.new()) end,
    {"vantorix.geometry.vector2D", "vantorix.geometry.point", "vantorix.geometry.size",
     "vantorix.geometry.lineSegment", "vantorix.geometry.rect", "vantorix.geometry.arc",
     "vantorix.geometry.polygon", "vantorix.geometry.affineTransform"})
check("rect prefix keys", function() local r = R.new(1, 2, 3, 4) return r.w, r.h, r.b, r.wx, r[""] end,
    {3, 4, 6, nil, 1})
check("rect derived keys", function() local r = R.new(1, 2, 3, 4) return r.top, r.bottom, r.left, r.right end,
    {2, 6, 1, 4})
check("rect origin and size are new objects", function()
    local r = R.new(1, 2, 3, 4)
    local o = r.origin
    o.x = 100
    return r.x, mt(o), mt(r.size), r.size.width, r.origin == r.origin, rawequal(r.origin, r.origin)
end, {1, "vantorix.geometry.point", "vantorix.geometry.size", 3, true, false})
check("rect write by prefix", function() local r = R.new(1, 2, 3, 4) r.w = 5 return r.width end, 5)
raises("rect unknown key", function() local r = R.new(1, 2, 3, 4) r.zz = 1 end,
    "Could not set value for 'zz' on vantorix.graphics.rect")
raises("rect derived key is read only", function() local r = R.new(1, 2, 3, 4) r.top = 1 end,
    "Could not set value for 'top' on vantorix.graphics.rect")
check("transform exact keys", function() local t = T.new(1, 2, 3, 4, 5, 6) return t.m1, t.m12, t.tx, t.ty, t.m21 end,
    {nil, 2, 5, 6, 3})
raises("transform unknown key", function() local t = T.new() t.m1 = 2 end,
    "Could not set value for 'm1' on vantorix.graphics.transform")
check("metatable before fields", function() return type(V.new(1, 2).normalize) end, "function")
check("point text", function() return tostring(P.new(1, 2.5)) end, "(1.0, 2.5)")
check("vector text keeps exponents", function() return tostring(V.new(1e10, -0.5)) end, "(1e+10, -0.5)")
raises("point == rect raises", function() return P.new(1, 2) == R.new(1, 2, 0, 0) end)
check("equal points", function() return P.new(1, 2) == P.new(1, 2), P.new(1, 2) == P.new(1, 3) end, {true, false})
check("NaN fields are unequal, zero signs equal", function()
    return V.new(0 / 0, 0) == V.new(0 / 0, 0), V.new(0.0, 1) == V.new(-0.0, 1) end, {false, true})
check("assigning a table leaves the point", function()
    local p = P.new(1, 2)
    local ok = pcall(function() p.x = {} end)
    return ok, p.x
end, {false, 1})
raises("polygon has no fields to set", function() local p = Poly.new(2) p.x = 1 end)
check("polygon unknown key is nil", function() return Poly.new(2).x end, nil)

-- vector2D
check("newPolar 0", function() return xy(V.newPolar(2, 0)) end, {0, -2})
check("newPolar 90", function() return xy(V.newPolar(2, 90)) end, {2, 0})
check("newPolar 180", function() return xy(V.newPolar(2, 180)) end, {0, 2})
check("normalized zero", function() return xy(V.new(0, 0):normalized()) end, {0, 0})
check("normalized 3,4", function() return xy(V.new(3, 4):normalized()) end, {0.6, 0.8})
check("normalize in place", function() local v = V.new(0, 5) local r = v:normalize() return r, v.x, v.y end,
    {nil, 0, 1})
check("angleBetween 90", function() return V.new(1, 0):angleBetween(V.new(0, 1)) end, 90)
check("angleBetween 180 never -180", function() return V.new(1, 0):angleBetween(V.new(-1, 0)) end, 180)
check("angleBetween -90", function() return V.new(0, 1):angleBetween(V.new(1, 0)) end, -90)
check("dot product operator", function() local d = V.new(1, 2) * V.new(3, 4) return d, type(d) end, {11, "number"})
check("scale operator", function() return xy(V.new(1, 2) * 2) end, {2, 4})
check("scale by numeric string", function() return xy(V.new(1, 2) * "3") end, {3, 6})
raises("number on the left", function() return 2 * V.new(1, 2) end)
raises("vector times point", function() return V.new(1, 2) * P.new(1, 1) end,
    "The right-hand argument to vantorix.geometry.vector2D's * operator should be another vector2D")
check("vector times transform translates", function() return xy(V.new(1, 2) * T.new(1, 0, 0, 1, 5, 6)) end, {6, 8})
check("division by zero", function() return xy(V.new(1, 2) / 0) end, {math.huge, math.huge})
check("division", function() return xy(V.new(1, 2) / 2) end, {0.5, 1})
check("unary minus and add, sub", function()
    local a, b = -V.new(1, 2), V.new(3, 4)
    return a.x, a.y, (a + b).x, (b - a).y end, {-1, -2, 2, 6})
check("magnitudes", function() local v = V.new(3, 4) return v:magnitude(), v:magnitudeSquared(), v:dotProduct(v) end,
    {5, 25, 25})
check("projectAlong in place", function()
    local v, w = V.new(2, 3), V.new(1, 0)
    local r = v:projectAlong(w)
    return r, v.x, v.y, w.x, w.y end, {nil, 2, 0, 1, 0})
check("projectedAlong", function() return xy(V.new(2, 2):projectedAlong(V.new(0, 3))) end, {0, 2})
check("normals", function()
    local l, r = V.new(1, 0):leftNormal(), V.new(2, 0):rightNormal()
    return l.x, l.y, r.x, r.y end, {0, -1, 0, 1})
check("normals of zero", function() return xy(V.new(0, 0):leftNormal()) end, {0, 0})
check("addVector, scale, scaledBy", function()
    local v = V.new(1, 1)
    v:addVector(V.new(1, 2))
    v:scale(2)
    local s = v:scaledBy(0.5)
    return v.x, v.y, s.x, s.y end, {4, 6, 2, 3})
check("d and dy keys", function() local v = V.new(0, 0) v.d = 7 v.dy = 8 return v.x, v.y, v.dx, v[""] end,
    {7, 8, 7, 7})
check("copy and unpack", function() local v = V.new(1, 2) local c = v:copy() c.x = 9 return v.x, c:unpack() end,
    {1, 9, 2})

-- point and size
check("point minus point is a vector", function() local d = P.new(5, 5) - P.new(2, 1) return mt(d), d.x, d.y end,
    {"vantorix.geometry.vector2D", 3, 4})
check("point minus vector is a point", function() local d = P.new(5, 5) - V.new(2, 1) return mt(d), d.x, d.y end,
    {"vantorix.geometry.point", 3, 4})
raises("point minus number", function() return P.new(5, 5) - 1 end,
    "The right-hand argument to vantorix.geometry.point's - operator should be another point")
check("point plus vector", function() return xy(P.new(1, 1) + V.new(2, 3)) end, {3, 4})
check("point concat", function() return tostring(P.new(1, 2) .. P.new(3, 4)) end, "((1.0, 2.0),  (3.0, 4.0))")
check("point times transform", function() return xy(P.new(1, 1) * T.new(2, 0, 0, 2)) end, {2, 2})
check("point offsets", function()
    local p = P.new(1, 1)
    p:offset(1, 2)
    local q = p:offsetBy(10, 10)
    return p.x, p.y, q.x, q.y end, {2, 3, 12, 13})
check("point distances", function() return P.new(0, 0):distanceToPoint(P.new(3, 4)),
    P.new(0, 0):squaredDistanceToPoint(P.new(3, 4)) end, {5, 25})
check("size", function() local s = S.new(3, 4) s.h = 5 return tostring(s), s:copy():unpack() end,
    {"(3.0, 5.0)", 3, 5})

-- lineSegment
check("pointOnLine clamps", function() return xy(L.new(0, 0, 10, 0):pointOnLine(15)) end, {10, 0})
check("pointOnLine extends", function() return xy(L.new(0, 0, 10, 0):pointOnLine(15, true)) end, {15, 0})
check("pointOnLine before start", function() return xy(L.new(0, 0, 10, 0):pointOnLine(-5)) end, {0, 0})
check("pointOnLine of a point", function() return xy(L.new(3, 3, 3, 3):pointOnLine(5)) end, {3, 3})
check("segment length", function() return L.new(0, 0, 3, 4):length() end, 5)
check("vertical length is exact", function() return L.new(2, 7, 2, 3):length() end, 4.0, true)
check("crossing segments", function()
    local hit, p = L.new(0, 0, 10, 10):intersectsLineSegment(L.new(0, 10, 10, 0))
    return hit, p.x, p.y end, {true, 5, 5})
check("touching end points cross", function() return (L.new(0, 0, 5, 5):intersectsLineSegment(L.new(5, 5, 9, 0))) end,
    true)
check("collinear overlap never crosses", function()
    return select("#", L.new(0, 0, 10, 0):intersectsLineSegment(L.new(5, 0, 15, 0))),
        L.new(0, 0, 10, 0):intersectsLineSegment(L.new(5, 0, 15, 0)) end, {1, false})
check("fast_intersection", function() return L.fast_intersection(0, 0, 10, 10, 0, 10, 10, 0) end, {true, 5, 5})
check("fast_intersection miss", function() return L.fast_intersection(0, 0, 1, 1, 5, 5, 6, 7) end, false)
check("segment through a rect", function()
    local hit, pts = L.new(-5, 5, 15, 5):intersectsRect(R.new(0, 0, 10, 10))
    return hit, #pts, pts[1].x, pts[1].y, pts[2].x, pts[2].y end, {true, 2, 10, 5, 0, 5})
check("segment beside a rect", function()
    local hit, pts = L.new(-5, -5, -1, -1):intersectsRect(R.new(0, 0, 10, 10))
    return hit, #pts end, {false, 0})
check("segment through a closed polygon starts at the closing edge", function()
    local hit, pts = L.new(5, -5, 5, 15):intersectsPolygon(Poly.new(0, 0, 10, 0, 10, 10, 0, 10, 0, 0))
    return hit, #pts, pts[1].y, pts[2].y end, {true, 2, 0, 10})
check("segment and an open polygon", function()
    local hit, pts = L.new(-1, 5, 11, 5):intersectsPolygon(Poly.new(0, 0, 0, 10, 10, 10, 10, 0))
    return hit, #pts, pts[1].x, pts[2].x end, {true, 2, 0, 10})
check("closest point", function()
    local s = L.new(0, 0, 10, 0)
    local a, b, c = s:closestPointOnLineToPoint(P.new(5, 5)), s:closestPointOnLineToPoint(P.new(-5, 5)),
        s:closestPointOnLineToPoint(P.new(50, 5))
    return a.x, a.y, b.x, c.x end, {5, 0, 0, 10})
check("midPoint, segmentVector, offsetBy", function()
    local s = L.new(0, 0, 4, 2)
    local m, v, o = s:midPoint(), s:segmentVector(), s:offsetBy(1, 1)
    s:offset(1, 0)
    return m.x, m.y, v.x, v.y, o.x1, o.y2, s.x1 end, {2, 1, 4, 2, 1, 3, 1})

-- rect
check("touching rects do not intersect", function() return R.new(0, 0, 10, 10):intersects(R.new(10, 0, 5, 5)) end, false)
check("intersection of touching rects", function() return rect4(R.new(0, 0, 10, 10):intersection(R.new(10, 0, 5, 5))) end,
    {0, 0, 0, 0})
check("intersection", function() return rect4(R.new(0, 0, 10, 10):intersection(R.new(5, 5, 10, 10))) end, {5, 5, 5, 5})
check("union keeps empty rects", function() return rect4(R.new(0, 0, 10, 10):union(R.new(20, 20, 0, 0))) end,
    {0, 0, 20, 20})
check("fast_intersection and fast_union", function()
    local a = {R.fast_intersection(0, 0, 10, 10, 5, 5, 10, 10)}
    local b = {R.fast_union(0, 0, 10, 10, 5, 5, 10, 10)}
    return a[1], a[3], b[3], b[4], #a, #b end, {5, 5, 15, 15, 4, 4})
check("containsPoint edges", function() local r = R.new(0, 0, 10, 10)
    return r:containsPoint(10, 10), r:containsPoint(P.new(0, 0)), r:containsPoint(10.5, 1) end, {true, true, false})
raises("containsPoint wrong form", function() R.new(0, 0, 1, 1):containsPoint("x") end,
    "vantorix.graphics.rect:containsPoint() takes either x, y, arguments or a vantorix.geometry.point object")
check("containsRect itself", function() local r = R.new(0, 0, 10, 10)
    return r:containsRect(R.new(0, 0, 10, 10)), r:containsRect(1, 1, 9, 9), r:containsRect(-1, 0, 2, 2) end,
    {true, true, false})
raises("containsRect wrong form", function() R.new(0, 0, 1, 1):containsRect(P.new(0, 0)) end,
    "takes either x, y, width, height arguments or a vantorix.geometry.rect object")
check("isEmpty", function() return R.new(0, 0, 0, 5):isEmpty(), R.new(0, 0, -1, 5):isEmpty() end, {true, false})
check("flipRelativeToRect X", function()
    local r = R.new(1, 0, 2, 2)
    r:flipRelativeToRect(R.new(0, 0, 10, 10), geo.kFlippedX)
    return r.x, r.y end, {7, 0})
check("flipRelativeToRect XY", function()
    local r = R.new(1, 2, 2, 3)
    r:flipRelativeToRect(R.new(0, 0, 10, 10), geo.kFlippedXY)
    return r.x, r.y end, {7, 5})
check("inset, insetBy, offsetBy, centerPoint", function()
    local r = R.new(0, 0, 10, 10)
    local i = r:insetBy(1, 2)
    r:inset(2, 2)
    local o, c = r:offsetBy(1, 1), r:centerPoint()
    return i.x, i.height, r.width, o.x, c.x, c.y end, {1, 6, 6, 3, 5, 5})
check("rect text and toPolygon", function()
    local p = R.new(1, 2, 3, 4):toPolygon()
    return tostring(R.new(1, 2, 3, 4)), p:count(), p:isClosed(), p:getPointAt(3).x, p:getPointAt(3).y end,
    {"(1.0, 2.0, 3.0, 4.0)", 4, true, 4, 6})
check("isEqual", function() return R.new(1, 2, 3, 4):isEqual(R.new(1, 2, 3, 4)) end, true)

-- arc
check("clockwise by angles", function() return A.new(0, 0, 10, 0, 90).clockwise, A.new(0, 0, 10, 90, 0):isClockwise() end,
    {true, false})
check("quarter arc length", function() return A.new(0, 0, 10, 0, 90):length(), A.new(0, 0, 10, 90, 0):length() end,
    {10 * 2 * math.pi / 4, 10 * 2 * math.pi / 4})
check("wrapping arcs", function() return A.new(0, 0, 10, 350, 10):length(), A.new(0, 0, 10, 350, 10, true):length() end,
    {10 * 2 * math.pi * 340 / 360, 10 * 2 * math.pi * 20 / 360})
check("pointOnArc start", function() return xy(A.new(0, 0, 10, 0, 90):pointOnArc(0)) end, {0, -10})
check("pointOnArc clamps at the end", function() return xy(A.new(0, 0, 10, 0, 90):pointOnArc(100)) end, {10, 0})
check("pointOnArc extends", function()
    local p = A.new(0, 0, 10, 0, 90):pointOnArc(10 * math.pi, true)
    return p.x, p.y end, {0, 10})
check("counter-clockwise walk", function()
    local a = A.new(0, 0, 10, 90, 0)
    local s, e = a:pointOnArc(0), a:pointOnArc(a:length())
    return s.x, s.y, e.x, e.y end, {10, 0, 0, -10})
check("arc fields", function()
    local a = A.new(1, 2, 3, 4, 5)
    a.clockwise = nil
    a.s = 40
    return a.x, a.y, a.r, a.startAngle, a.e, a.c, tostring(a:copy()) end,
    {1, 2, 3, 40, 5, false, "location: (1.0, 2.0), radius: 3.0, startAngle: 40.0, endAngle: 5.0, clockwise? false"})
check("setIsClockwise", function() local a = A.new(0, 0, 1, 90, 0) a:setIsClockwise(1) return a:isClockwise() end, true)

-- polygon
check("closing point closes", function() local p = Poly.new(0, 0, 10, 0, 10, 10, 0, 0) return p:count(), p:isClosed() end,
    {3, true})
check("table of points stays open", function()
    local p1 = P.new(0, 0)
    local p = Poly.new({p1, P.new(1, 0), P.new(1, 1), p1})
    return p:count(), p:isClosed() end, {4, false})
check("point arguments close", function()
    local p1 = P.new(0, 0)
    local p = Poly.new(p1, P.new(1, 0), P.new(1, 1), p1)
    return p:count(), p:isClosed() end, {3, true})
check("count form", function() local p = Poly.new(3) return p:count(), p:isClosed(), xy(p:getPointAt(2)) end,
    {3, false, 0, 0})
check("three numbers make an empty closed polygon", function() local p = Poly.new(1, 2, 3) return p:count(), p:isClosed() end,
    {0, true})
raises("polygon.new wrong form", function() Poly.new() end,
    "the argument to polygon.new() should be a list of coordinates (x1, y1, x2, y2, ...) or a list of point objects")
raises("table with a non-point", function() Poly.new({P.new(0, 0), 5}) end)
check("square containment", function() local s = square()
    return s:containsPoint(5, 5), s:containsPoint(10, 5), s:containsPoint(0, 0), s:containsPoint(10.001, 5),
        s:containsPoint(P.new(5, 10)), s:containsPoint(5, 10.5) end, {true, true, true, false, true, false})
check("star centre by fill rule", function() local s = star()
    return s:containsPoint(50, 50), s:containsPoint(50, 50, 0),
        s:containsPoint(50, 50, 1), s:containsPoint(50, 15) end, {false, true, false, true})
check("square traced twice", function()
    local s = Poly.new(0, 0, 10, 0, 10, 10, 0, 10, 0, 0, 10, 0, 10, 10, 0, 10)
    return s:containsPoint(5, 5), s:containsPoint(5, 5, 0) end, {false, true})
check("one-point polygon", function() local p = Poly.new(1) p:setPointAt(1, 2, 3)
    return p:containsPoint(2, 3), p:containsPoint(2.00001, 3) end, {true, false})
check("two-point closed walk", function() local p = Poly.new(0, 0, 10, 0) p:close() return xy(p:pointOnPolygon(15)) end,
    {5, 0})
check("open and closed length", function()
    local p = Poly.new(0, 0, 10, 0, 10, 10)
    local open = p:length()
    p:close()
    return open, p:length() end, {20, 20 + math.sqrt(200)})
check("closed walk ends", function()
    local p = Poly.new(0, 0, 10, 0, 10, 10)
    p:close()
    local a, b, c = p:pointOnPolygon(0), p:pointOnPolygon(p:length()), p:pointOnPolygon(-5)
    return a.x, a.y, b.x, b.y, math.abs(c.x - c.y) < 1e-3, c.x > 0 and c.x < 10 end,
    {0, 0, 0, 0, true, true})
check("open walk clamps and extends", function()
    local p = Poly.new(0, 0, 10, 0)
    local a, b, c = p:pointOnPolygon(15), p:pointOnPolygon(15, true), p:pointOnPolygon(-5, true)
    return a.x, b.x, c.x end, {10, 15, -5})
check("walk of empty and single", function() return xy(Poly.new(0):pointOnPolygon(3)) end, {0, 0})
check("shared edge is not an intersection", function()
    return Poly.new(0, 0, 10, 0, 10, 10, 0, 10, 0, 0):intersects(Poly.new(10, 0, 20, 0, 20, 10, 10, 10, 10, 0)) end,
    false)
check("overlap intersects", function()
    return square():intersects(Poly.new(5, 5, 15, 5, 15, 15, 5, 15, 5, 5)) end, true)
check("inside intersects", function() return square():intersects(Poly.new(2, 2, 3, 2, 3, 3, 2, 2)) end, true)
check("crossing edges intersect", function()
    return Poly.new(4, -5, 6, -5, 6, 15, 4, 15, 4, -5):intersects(square()) end, true)
check("empty polygon", function()
    local b = Poly.new(0):getBoundsRect()
    return b.x ~= b.x, b.height ~= b.height, Poly.new(0):getPointAt(1), Poly.new(0):intersects(square()) end,
    {true, true, nil, false})
check("bounds", function() return Poly.new(3, 4, -1, 8, 5, 0):getBounds() end, {-1, 0, 6, 8})
check("setPointAt forms and ranges", function()
    local p = Poly.new(0, 0, 1, 1)
    p:setPointAt(2, P.new(7, 8))
    p:setPointAt(0, 5, 5)
    p:setPointAt(3, 5, 5)
    p:setPointAt(1)
    return tostring(p) end, "[(0.0, 0.0), (7.0, 8.0)]")
check("translate and copy", function()
    local p = Poly.new(0, 0, 1, 1)
    local c = p:copy()
    p:translate(1, 2)
    return p:getPointAt(2).y, c:getPointAt(2).y, c == Poly.new(0, 0, 1, 1), c == p end, {3, 1, true, false})
check("polygon times transform", function()
    local p = Poly.new(0, 0, 1, 0) * T.new(1, 0, 0, 1, 5, 0)
    return p:getPointAt(1).x, p:getPointAt(2).x, p:isClosed() end, {5, 6, false})
raises("transform times polygon", function() return T.new() * Poly.new(0, 0, 1, 0) end,
    "The right-hand argument to affineTransform's * operator should be another affineTransform, a vector2d, or a point")
raises("transform times number", function() return T.new() * 2 end, "affineTransform's * operator")

-- affineTransform
check("new forms", function()
    local a, b, c, d, e = T.new(), T.new(2, 0, 0, 2), T.new(1, 2, 3), T.new(1, 0, 0, 1, 5), T.new(1, 0, 0, 1, 5, 6)
    return a.m11, a.m22, b.m11, b.tx, c.m12, d.tx, e.tx, e.ty end, {1, 1, 2, 0, 0, 0, 5, 6})
check("translate then scale", function() local t = T.new() t:translate(10, 0) t:scale(2) return t:transformXY(1, 1) end,
    {22, 2})
check("rotate 90", function() local t = T.new() t:rotate(90) return t:transformXY(1, 0) end, {0, 1})
check("rotate about a centre", function() local t = T.new() t:rotate(90, 1, 1) return t:transformXY(1, 1) end, {1, 1})
check("rotatedBy a point leaves t", function()
    local t = T.new()
    local r = t:rotatedBy(90, P.new(1, 1))
    local x, y = r:transformXY(1, 1)
    return x, y, t.m11, t.m12 end, {1, 1, 1, 0})
check("skew 45", function() local t = T.new() t:skew(45, 0) return t:transformXY(0, 1) end, {1, 1})
check("invert", function() local t = T.new(2, 0, 0, 4, 6, 8) t:invert() return t.m11, t.m22, t.tx, t.ty end,
    {0.5, 0.25, -3, -2})
check("invert singular", function() local t = T.new(1, 1, 1, 1) t:invert() return t.m11 == t.m11 and math.abs(t.m11) == math.huge end,
    true)
check("products", function()
    local a, b = T.new(1, 0, 0, 1, 1, 0), T.new(1, 0, 0, 1, 0, 2)
    local x, y = (a * b):transformXY(0, 0)
    local s, u = T.new(2, 0, 0, 2), T.new(1, 0, 0, 1, 1, 0)
    local p = (s * u):transformXY(1, 0)
    local q = (u * s):transformXY(1, 0)
    return x, y, p, q end, {1, 2, 3, 4})
check("concat matches the product", function()
    local s, u = T.new(2, 0, 0, 2), T.new(1, 0, 0, 1, 1, 0)
    local c = s:copy()
    c:concat(u)
    return c == s * u end, true)
check("transformedAABB keeps the size", function()
    local t = T.new()
    t:scale(2)
    return rect4(t:transformedAABB(R.new(1, 1, 4, 4))) end, {2, 2, 4, 4})
check("transform in place forms", function()
    local t = T.new(1, 0, 0, 1, 1, 2)
    local p, s, r, poly = P.new(0, 0), L.new(0, 0, 1, 1), R.new(0, 0, 5, 5), Poly.new(0, 0, 1, 1)
    t:transformPoint(p)
    t:transformLineSegment(s)
    t:transformAABB(r)
    t:transformPolygon(poly)
    local tp = t:transformedPolygon(Poly.new(0, 0, 1, 1))
    return p.x, p.y, s.x2, s.y2, r.x, r.width, poly:getPointAt(2).y, tp:getPointAt(1).x,
        t:transformedPoint(P.new(1, 1)).x, t:transformedLineSegment(L.new(0, 0, 0, 0)).y1 end,
    {1, 2, 2, 3, 1, 5, 3, 1, 2, 2})
check("scaledBy, translatedBy, skewedBy copy", function()
    local t = T.new()
    local a, b, c = t:scaledBy(2, 3), t:translatedBy(1, 1), t:skewedBy(0, 45)
    return a.m22, b.tx, c.m21, t.m22, t.tx end, {3, 1, 1, 1, 0})
check("reset", function() local t = T.new(3, 3, 3, 3, 3, 3) t:reset() return t == T.new() end, true)
check("transform text", function() return tostring(T.new()) end,
    "[ 1.0 \t 0.0 \t 0.0 ]\n[ 0.0 \t 1.0 \t 0.0 ]\n[ 0.0 \t 0.0 \t 1.0 ]\n")
check("transform times vector and point", function()
    local t = T.new(1, 0, 0, 1, 5, 6)
    local v, p = t * V.new(1, 1), t * P.new(1, 1)
    return mt(v), v.x, mt(p), p.y end, {"vantorix.geometry.vector2D", 6, "vantorix.geometry.point", 7})

failures = table.concat(problems, "\n")
cases = #problems
