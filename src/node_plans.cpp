// Node plans: the dispatch of type info nodes to what dumps them, worked out once per node.
#include "node_plans.h"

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
