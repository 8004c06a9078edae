// Symmetric matrices over [common parameters; each market's own parameters],
// whose markets couple only through the common ones: the information matrix
// of an estimation with per-paper qualities, and its meat. Stored as the
// markets' own blocks (commons first, then the market's locals) and the sum
// of their common parts; solves go through the Schur complement of the
// commons, so that the cost grows with the number of markets, not its cube.
#pragma once
#include <cstddef>
#include <cstdint>

struct arrowhead {
    int32_t num_common;          // c
    int64_t num_block;           // markets
    const int64_t* local_start;  // num_block + 1: the block's locals at x[local_start[m] ...]; local_start[0] = c
    const double* block;         // block m: (c + l) x (c + l), column-major, from block_start[m]
    const int64_t* block_start;  // num_block + 1
    const double* common;        // c x c: the sum over blocks of their common parts
};

inline int64_t arrowhead_size(const arrowhead& a) { return a.local_start[a.num_block]; }

// The factor of N + lambda * diag(scale) (scale null: lambda * I).
struct arrowhead_factor {
    int32_t num_common;
    int64_t num_block;
    const int64_t* local_start;
    double* local;     // per block the l x l Cholesky factor (lower) of its locals' block
    double* w;         // per block l x c: D^-1 N(locals, commons)
    double* schur;     // c x c Cholesky factor (lower) of the Schur complement
    int64_t* local_at; // num_block + 1 offsets of each block's l x l factor
    int64_t* w_at;     // num_block + 1 offsets of each block's l x c part
    double* scratch;   // 2 (c + largest l) doubles
    double* block;     // the one allocation
    int64_t* index;    // the one allocation of offsets
};

std::size_t arrowhead_factor_bytes(const arrowhead& a);
void allocate_arrowhead_factor(const arrowhead& a, arrowhead_factor& f);
void free_arrowhead_factor(arrowhead_factor& f);

// Factors N + lambda * diag(scale); false when it is not positive definite
// (a pivot not above rel_tol times its diagonal entry).
bool factor_arrowhead(const arrowhead& a, double lambda, const double* scale, double rel_tol, arrowhead_factor& f);

// out = (factored matrix)^-1 rhs; out may be rhs.
void solve_arrowhead(const arrowhead_factor& f, const double* rhs, double* out);

// y = N x (N without lambda).
void multiply_arrowhead(const arrowhead& a, const double* x, double* y);

// Which parameters the matrix leaves undetermined: a block whose locals'
// part is not positive definite marks all its locals; then each common
// parameter, in order, whose pivot in the Schur complement of the commons
// before it is not above rel_tol times its diagonal entry (or whose diagonal
// entry is not above abs_tol). dropped has arrowhead_size(a) entries.
// Returns how many were marked.
int64_t undetermined_parameters(const arrowhead& a, double rel_tol, double abs_tol, arrowhead_factor& f,
                                uint8_t* dropped);
