// Constructive solid geometry.
//
// Intersection and difference walk the merged crossing lists of both
// operands, toggling the inside state of the operand crossed, until the
// boolean rule says the ray has entered the combined solid. Everything lives
// on the stack of the call, so any number of threads may intersect at once.
#include "geometry/csg.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace {

// The merge of two crossing lists sorted by distance, as far as the shorter
// one goes: each step takes the nearer crossing, equal distances the right
// operand's first, and toggles the inside state of the operand crossed.
// `step(crossing, insideLeft, insideRight)` sees every crossing with the
// states after it and returns false to stop the walk.
template <class Step>
inline void walkMerged(const IntersectionInfo* left, int nrLeft, bool insideLeft, const IntersectionInfo* right,
                       int nrRight, bool insideRight, Step step) {
    int leftIdx = 0, rightIdx = 0;
    while (leftIdx < nrLeft && rightIdx < nrRight) {
        const IntersectionInfo* cur;
        if (left[leftIdx].dist < right[rightIdx].dist) {
            cur = &left[leftIdx++];
            insideLeft = !insideLeft;
        } else {
            cur = &right[rightIdx++];
            insideRight = !insideRight;
        }
        if (!step(*cur, insideLeft, insideRight)) return;
    }
}

}  // namespace

void CsgOp::registerProperties(SceneParser& parser) {
    parser.addGeometryProp("left", &left);
    parser.addGeometryProp("right", &right);
}

double CsgOp::intersect(Ray ray, IntersectionInfo* info) {
    if (!left || !right) return MISS_DIST;
    IntersectionInfo leftInter[MAX_INTERSECTIONS];
    IntersectionInfo rightInter[MAX_INTERSECTIONS];
    const int nrLeft = left->getAllIntersections(ray, leftInter);
    const int nrRight = right->getAllIntersections(ray, rightInter);

    // n crossings plus the end record give n + 1 records: an even count
    // means an odd number of crossings, so the ray starts inside.
    const IntersectionInfo* cur = nullptr;
    walkMerged(leftInter, nrLeft, nrLeft % 2 == 0, rightInter, nrRight, nrRight % 2 == 0,
               [&](const IntersectionInfo& crossing, bool insideLeft, bool insideRight) {
                   if (!boolOp(insideLeft, insideRight)) return true;
                   cur = &crossing;
                   return false;
               });
    // No entry found: the last left record, which is the end record (a
    // miss) unless the left list was cut off at MAX_INTERSECTIONS.
    if (!cur) cur = &leftInter[nrLeft - 1];
    // End records (toggled like crossings) lie at MISS_DIST or beyond.
    if (!(cur->dist < MISS_DIST)) return MISS_DIST;
    if (info) *info = *cur;
    return cur->dist;
}

int CsgOp::getAllIntersections(Ray ray, IntersectionInfo* result) {
    if (!left || !right) {
        result[0] = IntersectionInfo();
        return 1;
    }
    IntersectionInfo leftInter[MAX_INTERSECTIONS];
    IntersectionInfo rightInter[MAX_INTERSECTIONS];
    const int nrLeft = left->getAllIntersections(ray, leftInter);
    const int nrRight = right->getAllIntersections(ray, rightInter);

    const bool insideLeft = nrLeft % 2 == 0;
    const bool insideRight = nrRight % 2 == 0;
    bool inside = boolOp(insideLeft, insideRight);
    int count = 0;
    // Up to the first end record of either list (or the end of a list cut
    // off at the limit): beyond it the inside state is not known. A change
    // found with the list full stops the walk.
    walkMerged(leftInter, nrLeft, insideLeft, rightInter, nrRight, insideRight,
               [&](const IntersectionInfo& crossing, bool nowLeft, bool nowRight) {
                   if (!(crossing.dist < MISS_DIST)) return false;
                   bool now = boolOp(nowLeft, nowRight);
                   if (now == inside) return true;
                   inside = now;
                   if (count == MAX_INTERSECTIONS) return false;
                   result[count++] = crossing;
                   return true;
               });
    if (count == MAX_INTERSECTIONS) {
        // Full: another crossing follows, or may follow beyond the lists.
        warnIntersectionLimit();
        return MAX_INTERSECTIONS;
    }
    result[count] = IntersectionInfo();
    return count + 1;
}

std::string CsgOp::getName() const {
    std::string leftName = left ? left->getName() : "none";
    std::string rightName = right ? right->getName() : "none";
    return "CsgOp with left:<" + leftName + "> right:<" + rightName + ">";
}

namespace {

// Walks the CSG elements below a root through their operands, remembering
// the figures of every element already walked, so shared operands cost once.
class OperandWalk {
  public:
    explicit OperandWalk(const CsgOp* root) : root(root) {}

    bool reachesRoot = false;
    bool tooDeep = false;

    struct Figures {
        int depth;       // levels of CSG elements, the element counting as one
        long long cost;  // operand evaluations of one ray, capped just above the limit
    };

    // The figures of `op`; `path` is the number of elements above it. Gives
    // up ({0, 0}) once a fault is found.
    Figures walk(const CsgOp* op, int path) {
        // Bounds the recursion, also through a loop that misses the root.
        if (path + 1 > CsgOp::MAX_NESTING) {
            tooDeep = true;
            return {0, 0};
        }
        auto known = figuresOf.find(op);
        if (known != figuresOf.end()) return known->second;
        Figures figures{1, 0};
        for (const Geometry* operand : {op->left, op->right}) {
            const CsgOp* child = dynamic_cast<const CsgOp*>(operand);
            if (!child) {
                if (operand) figures.cost = std::min(figures.cost + 1, CsgOp::MAX_OPERAND_EVALUATIONS + 1);
                continue;
            }
            if (child == root) {
                reachesRoot = true;
                return {0, 0};
            }
            const Figures below = walk(child, path + 1);
            if (reachesRoot || tooDeep) return {0, 0};
            figures.depth = std::max(figures.depth, below.depth + 1);
            figures.cost = std::min(figures.cost + below.cost, CsgOp::MAX_OPERAND_EVALUATIONS + 1);
        }
        figuresOf[op] = figures;
        return figures;
    }

  private:
    const CsgOp* root;
    std::map<const CsgOp*, Figures> figuresOf;
};

}  // namespace

bool CsgOp::checkDefinition(const DefinitionSite& site) const {
    const std::string problem = checkOperands();
    if (problem.empty()) return true;
    fprintf(stderr, "%s:%d: Error: CSG element `%s' %s\n", site.file, site.line, name, problem.c_str());
    return false;
}

std::string CsgOp::checkOperands() const {
    if (!left) return "has no left operand";
    if (!right) return "has no right operand";
    if (left == this || right == this) return "reaches itself through its operands";
    OperandWalk walk(this);
    const OperandWalk::Figures figures = walk.walk(this, 0);
    if (walk.reachesRoot) return "reaches itself through its operands";
    // An element met first on a short path keeps the depth found there:
    // the nesting is that of the root's own figures.
    if (walk.tooDeep || figures.depth > MAX_NESTING)
        return "nests CSG elements more than " + std::to_string(MAX_NESTING) + " deep";
    if (figures.cost > MAX_OPERAND_EVALUATIONS)
        return "is too costly (more than " + std::to_string(MAX_OPERAND_EVALUATIONS) +
               " operand evaluations per ray)";
    return "";
}

long long CsgOp::operandEvaluations() const {
    OperandWalk walk(this);
    const OperandWalk::Figures figures = walk.walk(this, 0);
    return walk.reachesRoot || walk.tooDeep ? 0 : figures.cost;
}

double CsgUnion::intersect(Ray ray, IntersectionInfo* info) {
    if (!left || !right) return MISS_DIST;
    if (!info) {
        // Distances only: the nearer operand hit, ties to the right operand.
        double l = left->intersect(ray, nullptr);
        double r = right->intersect(ray, nullptr);
        double res = r <= l ? r : l;
        return res < MISS_DIST ? res : MISS_DIST;
    }
    IntersectionInfo l, r;
    left->intersect(ray, &l);
    right->intersect(ray, &r);
    const IntersectionInfo& res = r.dist <= l.dist ? r : l;
    if (!(res.dist < MISS_DIST)) return MISS_DIST;
    *info = res;
    return res.dist;
}

namespace {

// The distances of crossings collected step by step fall short of their
// points by up to one step per earlier crossing: the box grows by that much.
void growByCrossingSteps(BBox& box) {
    const double slack = 2 * Geometry::MAX_INTERSECTIONS * Geometry::CROSSING_STEP;
    box.vmin -= Vector(slack, slack, slack);
    box.vmax += Vector(slack, slack, slack);
}

}  // namespace

bool CsgOp::getBounds(BBox& box) const {
    if (!boundsPrepared) return computeBounds(box);
    if (preparedBounded) box = preparedBounds;
    return preparedBounded;
}

void CsgOp::beginFrame() {
    boundsPrepared = false;
    preparedBounded = computeBounds(preparedBounds);
    boundsPrepared = true;
}

bool CsgOp::computeBounds(BBox& box) const {
    // Every hit reported, and every crossing handed to an enclosing CSG
    // element, is a crossing of one of the operands, whatever the inside
    // states say (a ray grazing an operand can upset them): the box around
    // both operands holds them all.
    BBox l, r;
    if (!left || !right || !left->getBounds(l) || !right->getBounds(r)) return false;
    box = l;
    box.add(r.vmin);
    box.add(r.vmax);
    growByCrossingSteps(box);
    return true;
}
