// Call-record read agent "job_bill": after the version step it runs the
// listing conversation for the PBX's call records (or its traces or log)
// and stores them in a bill pool, from which the import takes them.  The
// job value "last_id" follows the id word of the last record, so that the
// next read resumes after it.  An unexpected opcode while records are
// expected ends the step as a success with what was read (the next read
// resumes after "last_id"); a record that does not fit its frame ends the
// read with error 6 after a break.
#pragma once

#include <cstdint>
#include <functional>

struct bill_record;

// Declares the agent: 0, or -1.
int job_bill_init();

// The call records of a record frame into records handed to take together
// with their whole 16-bit id word; two_word_costs puts the second cost word
// in the high half.  1, or 0 when a record's length or its number does not
// fit the frame or the record (records before it were taken).
int bill_records(const std::uint8_t *data, int size, int count, bool two_word_costs,
                 const std::function<void(const bill_record &, int id_word)> &take);
