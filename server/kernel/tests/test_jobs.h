// A test's jobs for the work agent's workers, kept from outliving it.  A
// stop leaves a job under way to its worker, so a job may still run after
// its kernel stopped and its test returned: it must never read the test's
// stack.  A test keeps what its jobs read in the state here (shared with
// every job, each owns a reference), makes each job through job(), and
// ends (also on an ASSERT's early return) with none of them left: end()
// lets every held job go, stops the kernel and waits until the last copy
// of every job is gone, each run to its end or dropped unrun.
#pragma once

#include "server/kernel/smtlib.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

template <typename State> class test_jobs
{
  public:
    // release lets every job the state holds go (opens its gates).
    explicit test_jobs(std::function<void(State &)> release = nullptr) : release_(std::move(release)) {}
    test_jobs(const test_jobs &) = delete;
    test_jobs &operator=(const test_jobs &) = delete;
    ~test_jobs() { end(); }

    State &operator*() const { return *state_; }
    State *operator->() const { return state_.get(); }
    // For a job's capture: the job owns a reference.
    const std::shared_ptr<State> &state() const { return state_; }

    // A job of the test: body may capture state() and values, nothing of
    // the test's stack.
    template <typename Body> std::function<std::string()> job(Body body) const
    {
        return [alive = alive_, body = std::move(body)]() -> std::string { return body(); };
    }

    // Lets the held jobs go, stops the kernel and waits (a generous
    // deadline) until no job of the test is left; true then.  The first
    // call does it, later ones answer the same.
    bool end()
    {
        if (ended_)
            return gone_;
        ended_ = true;
        if (release_)
            release_(*state_);
        smt_term();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (alive_.use_count() > 1 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        gone_ = alive_.use_count() == 1;
        EXPECT_TRUE(gone_) << alive_.use_count() - 1 << " job(s) of the test left after its end";
        return gone_;
    }

  private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
    // One reference per copy of a job, besides this one.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::function<void(State &)> release_;
    bool ended_ = false, gone_ = false;
};
