// SPDX-License-Identifier: MIT
// The one grammar in which both preloaded stand-ins take injected faults: a
// list of rules separated by commas, each KIND:N:ERR or KIND:N+:ERR. The Nth
// call of KIND (counted from 1 in each process), or with "+" every one from
// the Nth on, fails as ERR says: an errno name such as EIO or a number, or a
// word that the stand-in gives a meaning (such as "short"). KIND may end in a
// selector that narrows the calls it counts, where a stand-in supports it:
// "@PATH" for the calls on what was opened by that name, ">=SIZE" or "<=SIZE"
// for allocations of at least or at most SIZE bytes. PATH holds no ':' or ','.
// Plain C library only, so that a stand-in can be preloaded into programs
// without libstdc++.
#pragma once

#include <cstddef>

struct fault_rule {
    const char* kind; // KIND without its selector
    std::size_t kind_length;
    const char* path; // the selector's PATH, or nullptr
    std::size_t path_length;
    char size_test; // '>' for ">=SIZE", '<' for "<=SIZE", 0 for none
    std::size_t size;
    long nth;
    bool onward; // "+": every call from the Nth on
    const char* err;
    std::size_t err_length;
};

// Reads the next well-formed rule from *cursor (within a list of rules) into
// rule and moves *cursor past it; malformed rules are passed over. False when
// no rule is left.
bool next_fault_rule(const char** cursor, fault_rule* rule);

// Whether the rule's KIND is exactly kind.
bool fault_rule_is(const fault_rule& rule, const char* kind);

// Whether the rule has a selector.
bool fault_rule_selects(const fault_rule& rule);

// Whether the rule fails the nth call it counts.
bool fault_rule_fires(const fault_rule& rule, long nth);

// Whether the rule's ERR is exactly word.
bool fault_rule_says(const fault_rule& rule, const char* word);

// The errno that the rule's ERR names or gives as a number (0 if neither).
int fault_rule_errno(const fault_rule& rule);

// The signal that the rule's ERR names (0 if none): SIGHUP, SIGINT, SIGQUIT,
// SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGPWR or SIGRTMIN, for a stand-in that
// raises it at the call instead of failing the call.
int fault_rule_signal(const fault_rule& rule);

// The name of an errno value, or its number as text.
const char* errno_name(int value);
