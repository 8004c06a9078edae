// Who sets which price: the one description of a pricing regime as data.
//
// Cover prices: owner o sets the prices of its papers to maximise the sum of
// their profits. Advertising: the papers of group g sell advertising jointly
// at one price per reader, A(g) = a_l + (a_h - a_l) E(g) / T(g), T(g) the
// group's total readership and E(g) the share of households that read some
// paper of g and none outside it. Ids are 0-based and dense: owner[i] <
// num_owner and ad_group[i] < num_group, every id in use.
//
// The plug-ins' regimes are special cases: competitive prices are one owner
// per paper, joint prices one owner of all papers; flag_ad_collusion 0 is one
// group per paper (E is then the exclusive share s({i})), 1 one group of all
// papers (E is then the reach). regime_ids writes them.
#pragma once

#include <cstdint>

// The cover-price half of an ownership.
struct cover_ownership {
    int32_t num_owner;
    const int32_t* owner;
};

// The advertising half. A null ad_group, where a call allows it, stands for
// the market record's regime (m.flag_ad_collusion).
struct ad_groups {
    int32_t num_group;
    const int32_t* ad_group;
};

struct ownership {
    int32_t num_owner;
    const int32_t* owner;
    int32_t num_group;
    const int32_t* ad_group;
};

inline cover_ownership cover_of(const ownership& o) { return {o.num_owner, o.owner}; }
inline ad_groups groups_of(const ownership& o) { return {o.num_group, o.ad_group}; }

// The ids of a plug-in regime over n papers: joint 0 gives each paper its own
// id, any other value one id of all papers (written into id, n values);
// returns the number of ids.
inline int32_t regime_ids(int32_t n, int32_t joint, int32_t* id)
{
    for (int32_t i = 0; i < n; ++i) id[i] = joint != 0 ? 0 : i;
    return joint != 0 ? 1 : n;
}
inline int32_t regime_id_count(int32_t n, int32_t joint) { return joint != 0 ? 1 : n; }

// How a set of ids is formed: each paper its own id, one id of all papers,
// or any other grouping. The plug-ins' regimes, and the closed forms of
// pricing/class_count_system.h, are the first two for owners and groups.
enum class id_form : int32_t { each_paper, all_papers, general };
struct regime_form {
    id_form owners;
    id_form groups;
};

// The form of count dense ids over n papers (one paper: each_paper). Null
// ids with count other than n are all_papers: where a call takes null ids
// they stand for one of the plug-ins' regimes, never for another grouping.
inline id_form form_of(int32_t n, int32_t count, const int32_t* id)
{
    if (count == n) return id_form::each_paper;
    if (count == 1 || id == nullptr) return id_form::all_papers;
    return id_form::general;
}

// The plug-ins' regime: flag_price_collusion 1 joint cover prices, any other
// value competitive; flag_ad_collusion 0 an advertising price per paper, any
// other value one price.
inline regime_form plugin_regime(int32_t flag_price_collusion, int32_t flag_ad_collusion)
{
    return {flag_price_collusion == 1 ? id_form::all_papers : id_form::each_paper,
            flag_ad_collusion != 0 ? id_form::all_papers : id_form::each_paper};
}

// Lists the papers of each id (ids 0 .. count - 1 of n papers), ascending
// within each: those of id c are member[start[c] .. start[c + 1]); start has
// count + 1 entries.
void list_members(int32_t n, const int32_t* id, int32_t count, int32_t* start, int32_t* member);
