// q7lanload --attack: the server under one attack from many loopback
// addresses at once, with an honest player beside it, and what the attack
// cost: the honest player's latencies, the password verdicts the attackers
// got, whether a newcomer still got in, the server's processor time, memory
// and how fast its log grew.
#pragma once

namespace q7load {

// The command line with --attack among it; returns the exit status.
int RunAttack(int argc, char **argv);

}  // namespace q7load
