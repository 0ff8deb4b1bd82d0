// Times of day typed into the editors' from/to fields.  The converters
// behind those fields paint a day as the browser posts them, newest field
// first, so one bad time in the middle of a form would leave the day
// half painted.  The checked setters here collect the edges of one form
// and hand them to the converter only when the form's last field has
// arrived and every time in it was valid; otherwise the user gets an
// input error and the record keeps its bytes.
#pragma once

#include <functional>

struct cfg_pool;

namespace time_inputs
{

constexpr int NO_TIME = -1; // empty, or starting with a blank: "nothing typed"
constexpr int BAD_TIME = -2;

// Minutes of the day of "h", "hh", "h:mm", "hh:mm" (":" or "."), or
// "hmm"/"hhmm"; hours 0-23 and minutes 0-59, and "24:00" only when
// end_of_day allows it (as the end of the day).
int parse_minutes(const char *text, bool end_of_day);

// One form's edges of one record.  add() remembers an edge (ugrp: its
// sequence number) and tells whether its text was a valid time; commit()
// replays the edges in the order they arrived when all were valid, and
// forgets them either way.
struct edge_call {
    int ugrp;
    int edge;
    int minutes;
    char text[8];
};

class edge_batch
{
  public:
    bool add(cfg_pool *pool, int record, int ugrp, int edge, int minutes, const char *text, bool valid);
    // replay gets each edge; returns whether the batch was valid.
    bool commit(cfg_pool *pool, int record, const std::function<void(const edge_call &)> &replay,
                const char **bad_text);
    void forget();

  private:
    cfg_pool *pool_ = nullptr;
    int record_ = -1;
    bool bad_ = false;
    char bad_text_[16] = {};
    int count_ = 0;
    edge_call calls_[160] = {};
};

} // namespace time_inputs
