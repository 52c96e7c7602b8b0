// Node plans: the dispatch of type info nodes to what dumps them, worked out once per node.
#include "dump/node_plans.h"

#include <vector>

namespace {

const DispatchRow *find_row(const DispatchRow *table, std::string_view type) {
    for (const DispatchRow *row = table; !row->typename_.empty(); ++row)
        if (row->typename_ == type) return row;
    return nullptr;
}

} // namespace

NodePlan dispatch(const bundle_TypeInfo *node, bool keep_going) {
    const std::string_view type(node->type_name, node->type_name_len);
    NodePlan plan;
    if (const DispatchRow *row = find_row(bundle_extract_data_map, type)) {
        plan.kind = row->kind;
        plan.value = row->value;
    } else if (type.starts_with(kReferencePrefix)) {
        // No table row's name begins with the prefix, so at most one handler applies.
        plan.kind = NodeKind::Reference;
    } else if (node->num_sub_elem != 0) {
        plan.kind = NodeKind::Structure;
    } else if (!keep_going) {
        plan.kind = NodeKind::Unknown;
    } else if (const DispatchRow *extended = find_row(extended_value_types, type)) {
        plan.kind = extended->kind;
        plan.value = extended->value;
    } else {
        plan.kind = node->size == 0 ? NodeKind::EmptyStructure : NodeKind::Unknown;
    }
    return plan;
}

bool is_flat_structure(DumpPlans &plans, const bundle_TypeInfo *node) {
    NodePlan &plan = plans.nodes[node->serial];
    if (plan.flat == 0) {
        bool flat = plan_of(plans, node).kind == NodeKind::Structure &&
                    node->num_sub_elem <= kMaxFlatChildren;
        for (uint32_t i = 0; flat && i < node->num_sub_elem; ++i)
            flat = plan_of(plans, &node->children[i]).kind == NodeKind::Value;
        plan.flat = flat ? 1 : 2;
    }
    return plan.flat == 1;
}

uint32_t empty_weight(DumpPlans &plans, const bundle_TypeInfo *node) {
    std::vector<uint32_t> &weights = plans.empty_weights;
    if (weights[node->serial] != kWeightNotKnown) return weights[node->serial];
    // Post-order over the subtree with an explicit stack, so that no depth exhausts the call
    // stack; a structure is settled at its first child that reads bytes.
    struct Open {
        const bundle_TypeInfo *node;
        uint32_t next_child;
        uint32_t sum; // the weights of the children so far
    };
    const auto add = [](uint32_t a, uint32_t b) {
        return a < kWeightNotKnown - 1 - b ? a + b : kWeightNotKnown - 1;
    };
    std::vector<Open> open{{node, 0, 0}};
    while (!open.empty()) {
        Open &top = open.back();
        const NodeKind kind = plan_of(plans, top.node).kind;
        uint32_t weight = 0;
        if (kind == NodeKind::EmptyStructure) {
            weight = 1;
        } else if (kind == NodeKind::Structure) {
            if (top.next_child < top.node->num_sub_elem) {
                const bundle_TypeInfo *child = &top.node->children[top.next_child];
                const uint32_t w = weights[child->serial];
                if (w == kWeightNotKnown) {
                    open.push_back({child, 0, 0});
                    continue;
                }
                if (w != 0) {
                    ++top.next_child;
                    top.sum = add(top.sum, w);
                    continue;
                }
                // This child reads bytes, so the structure does.
            } else {
                weight = add(top.sum, 1);
            }
        }
        weights[top.node->serial] = weight;
        open.pop_back();
    }
    return weights[node->serial];
}
