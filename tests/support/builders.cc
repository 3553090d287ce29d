/*
 * Fills in the plain structs that tests pass to the simulator, the sweep and the batch driver.
 * Small builders feed larger ones: ranges go into sweep parameters, these into the small batch,
 * and the four-group batch is a changed copy of that one. An edit to the small batch therefore
 * reaches the larger one wherever it sets no value of its own.
 */
#include "support/builders.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace smsweep {

Task makeTask(double cost, double period, double deadline, std::vector<double> durations) {
  Task task;
  task.cost = cost;
  task.period = period;
  task.deadline = deadline;
  if (!durations.empty()) {
    // The request has to exist before its table can be filled; with an empty table the task keeps
    // its default lockRequest.
    task.lockRequest = LockRequest{};
    task.lockRequest->durations = std::move(durations);
  }
  return task;
}

Task periodicTask(double cost, double period) { return makeTask(cost, period, period); }

TaskSet taskSetOf(const std::vector<Task>& tasks) {
  TaskSet set;
  for (const Task& task : tasks) addTask(set, task);
  return set;
}

RunConfig runConfig(std::uint32_t sms, std::uint32_t cores, double theta, double horizon,
                    SmPolicy policy, Engine engine) {
  RunConfig c;
  c.engine = engine;
  c.sms = sms;
  c.cores = cores;
  c.theta = theta;
  c.policy = policy;
  c.horizon = horizon;
  return c;
}

const char* engineName(Engine engine) { return engine == Engine::Exact ? "exact" : "streaming"; }

DecimalRange untypedRange(double min, double max, double step) {
  return {untypedDecimal(min), untypedDecimal(max), untypedDecimal(step)};
}

TypedDecimal typedAs(const char* text) {
  std::optional<TypedDecimal> typed = readTypedDecimal(text);
  EXPECT_TRUE(typed.has_value()) << text;
  // EXPECT_TRUE does not leave the function, so a failed read still needs a value here;
  // dereferencing the empty optional would be undefined.
  return typed ? std::move(*typed) : untypedDecimal(0.0);
}

SweepParameters makeSweepParameters(std::uint32_t hMin, std::uint32_t hMax, std::uint32_t hStep,
                                    double thetaMin, double thetaMax, double thetaStep,
                                    double lockProbability, std::uint32_t cores) {
  SweepParameters p;
  p.hMin = hMin;
  p.hMax = hMax;
  p.hStep = hStep;
  p.theta = untypedRange(thetaMin, thetaMax, thetaStep);
  p.lockProbability = lockProbability;
  p.cores = cores;
  return p;
}

BatchSettings smallBatchSettings() {
  BatchSettings s;
  s.periodMinSet = {10.0};
  s.periodMaxSet = {100.0};
  // Equal ends make this a single utilisation, whatever the step.
  s.utilization = untypedRange(0.5, 0.5, 0.1);
  s.coresMin = 2;
  s.coresMax = 2;
  s.coresStep = 1;
  s.sweep = makeSweepParameters(1, 2, 1, 5.0, 10.0, 5.0, 0.5, 0);  // cores are set per M
  s.numTasks = 6;
  s.taskSetCount = 5;
  s.baseSeed = 42;
  s.horizon = 2000.0;
  return s;
}

BatchSettings fourGroupBatchSettings() {
  BatchSettings s = smallBatchSettings();
  // The ends lie one step apart, 0.3 and 0.5, and the inherited core step of 1 gives M 1 and 2: 2
  // x 2 = 4 groups.
  s.utilization = untypedRange(0.3, 0.5, 0.2);
  s.coresMin = 1;
  s.coresMax = 2;
  s.numTasks = 8;
  return s;
}

}  // namespace smsweep
