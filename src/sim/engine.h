#ifndef SMSWEEP_SIM_ENGINE_H_
#define SMSWEEP_SIM_ENGINE_H_

// How a run advances time and orders ties; both engines play the same model
// of dispatch, SM arbitration and outcome (see event_loop.h and
// streaming_engine.h).
//  Exact: every job and event of the horizon is created before the run, and
//    equal-time events and equal deadlines leave in the heaps' fixed tie
//    order; stored results rely on its rows.
//  Streaming: only pending work is held, and every tie has a canonical rule.
enum class Engine { Exact, Streaming };

#endif  // SMSWEEP_SIM_ENGINE_H_
