// The job "vxShareMail" of a registration server that keeps share records:
// it mails the invitation of every received share (si rows with q=0), woken
// once per new row. A mail that fails for now (no connection, 4xx) keeps
// q=0 and is tried again after a growing pause while later rows go on; one
// that cannot go (no plain address, 5xx) is logged and marked q=1.
#pragma once
#include <cstdint>

// Seconds before try `attempt` (1 = the first retry): mailRetrySeconds (60)
// doubled each time, at most an hour.
uint32_t shareMailRetryDelay(uint32_t attempt, uint32_t base);

// Starts the job (and wakes it once per waiting row); stopped at clean-up.
void startShareMail();
// One more row to mail.
void wakeShareMail();
