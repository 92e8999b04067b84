// The reading and analysis of many curves on a pool of workers, handed back in order.
//
// The calling thread adds the run's work in file and curve order: ranges of curves of a file of
// random access (the workers read them, each through its own clone of the file, a few curves at
// a time), or items it has read itself (a file read in order, a file that could not be opened).
// The workers read and analyse; the calling thread only commits the finished items, in the order
// they were added, so whatever the commit writes comes out the same for every number of workers.
// At most Window() curves (64 a worker: one slow worker does not stall the commit of the others)
// are between their admission and their commit, and together they take
// no more than the memory budget by their sizes (a curve larger than the whole budget goes
// alone), so memory stays bounded by a few curves per worker whatever the files hold. A curve
// larger than the budget whose charge also passes the room the memory limits leave (where the
// kernel ends the process rather than failing an allocation) is not read at all.
//
// Once a stop is requested the pipeline takes no more curves: the items before the first that a
// worker had not begun are committed, in order, and the rest are dropped.
#pragma once

#include "formats/CurveFile.h"
#include "session/MemoryBudget.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace quorvex {

template <class Item> class CurvePipeline {
  public:
    // How many curves a worker takes at a time.
    static constexpr std::size_t Chunk = 4;

    struct Steps {
        // On a worker (or the calling thread when there are none): reads the curve the file is
        // positioned at (curve `index` of the run's file `fileIndex`) into the item with
        // file.Next, and analyses it.
        std::function<void(CurveFile& file, std::size_t fileIndex, std::size_t index, Item& item)>
            ReadAndAnalyse;
        // On a worker: analyses an item the calling thread read.
        std::function<void(Item& item)> Analyse;
        // On the calling thread, in the order the items were added.
        std::function<void(Item& item)> Commit;
        // On the calling thread: the item of a curve of a file of random access that is not read,
        // since its charge passes the room the memory limits leave (at most `points` points).
        std::function<void(CurveFile& file, std::size_t fileIndex, std::size_t index,
                           std::uint64_t points, Item& item)>
            Refuse;
        // On the calling thread, when given: before it waits for a worker to finish the next
        // item (what the commits gathered can be written while it waits).
        std::function<void()> Idle;
    };

    // workers: how many threads read and analyse; 1 (or a system that gives no threads) does
    // everything on the calling thread, one curve at a time. room, when given, tells the room
    // the memory limits leave now (MemoryBudget::RoomUnderLimits); stopped, when given, whether a
    // stop is requested.
    CurvePipeline(std::size_t workers, Steps steps,
                  std::uint64_t budget = MemoryBudget::FromSystem(),
                  std::function<std::uint64_t()> room = {}, std::function<bool()> stopped = {})
        : steps_(std::move(steps)), budget_(budget), room_(std::move(room)),
          stopped_(std::move(stopped)) {
        window_ = 64 * std::max<std::size_t>(workers, 1);
        if (workers <= 1) return;
        for (std::size_t w = 0; w < workers; ++w) {
            try {
                pool_.emplace_back([this] { Worker(); });
            } catch (const std::system_error&) {
                break; // the system gives no more threads: the run goes on with those it gave
            }
        }
    }
    ~CurvePipeline() { Finish(); }
    CurvePipeline(const CurvePipeline&) = delete;
    CurvePipeline& operator=(const CurvePipeline&) = delete;

    std::size_t Window() const { return window_; }
    bool Stopping() const { return stopped_ && stopped_(); }

    // Whether a curve of that many points is refused unread: charged more than the whole budget,
    // and more than the room the memory limits leave once every curve before it is committed.
    bool Refuses(std::optional<std::uint64_t> points) {
        if (!room_ || !points) return false;
        const std::uint64_t cost = MemoryBudget::CostOf(points);
        if (cost <= budget_.Budget()) return false;
        while (!pending_.empty()) CommitFront();
        return cost > room_();
    }

    // Curves first .. first + count - 1 of the run's file fileIndex, a file of random access.
    // The file is not read through on this thread any more: the workers clone it.
    void AddCurves(std::shared_ptr<CurveFile> file, std::size_t fileIndex, std::size_t first,
                   std::size_t count) {
        if (pool_.empty()) {
            for (std::size_t k = first; k < first + count && !Stopping(); ++k) {
                const std::optional<std::uint64_t> points = Hint(file->PointCountHint(k));
                if (Refuses(points)) {
                    Item item;
                    steps_.Refuse(*file, fileIndex, k, *points, item);
                    steps_.Commit(item);
                    continue;
                }
                const std::uint64_t charge = Admit(points);
                Item item;
                std::string reason;
                file->Seek(k, reason);
                steps_.ReadAndAnalyse(*file, fileIndex, k, item);
                steps_.Commit(item);
                Unadmit(charge);
            }
            return;
        }
        auto shared = std::make_shared<SharedFile>();
        shared->File = std::move(file);
        // Chunks small enough that a file of few curves still spreads over the workers.
        const std::size_t chunk =
            std::clamp<std::size_t>(count / pool_.size(), std::size_t{1}, Chunk);
        for (std::size_t k = first; k < first + count && !Stopping();) {
            if (const std::optional<std::uint64_t> points = Hint(HintOf(*shared, k));
                Refuses(points)) {
                auto task = std::make_unique<Task>();
                task->Items.resize(1);
                {
                    std::lock_guard lock(shared->Lock);
                    steps_.Refuse(*shared->File, fileIndex, k, *points, task->Items[0]);
                }
                ++inFlight_;
                Dispatch(std::move(task), false);
                ++k;
                continue;
            }
            auto task = std::make_unique<Task>();
            task->File = shared;
            task->FileIndex = fileIndex;
            task->First = k;
            const std::size_t end = std::min(first + count, k + chunk);
            for (; k < end; ++k) {
                const std::size_t points = HintOf(*shared, k);
                if (k == task->First) {
                    task->Charged += Admit(Hint(points));
                    continue;
                }
                // A curve that does not fit beside the task's others starts a task of its own.
                const std::uint64_t cost = MemoryBudget::CostOf(Hint(points));
                if (inFlight_ >= window_ || !budget_.TryAcquire(cost)) break;
                ++inFlight_;
                task->Charged += cost;
            }
            task->Items.resize(k - task->First);
            Dispatch(std::move(task), true);
        }
    }

    // The one place a curve enters the pipeline, before it is read, with its point count (empty
    // when not known): it waits, committing, until fewer than Window() curves are in flight and
    // the curve's memory fits the budget. Returns what it was charged, for AddItem or Unadmit.
    std::uint64_t Admit(std::optional<std::uint64_t> points) {
        while (inFlight_ >= window_ && !pending_.empty()) CommitFront();
        const std::uint64_t cost = MemoryBudget::CostOf(points);
        while (!budget_.TryAcquire(cost)) {
            if (pending_.empty()) {
                budget_.Charge(cost); // nothing of this pipeline's is left to commit
                break;
            }
            CommitFront();
        }
        ++inFlight_;
        return cost;
    }
    // Once a curve admitted without its size (or with too small a one) has been read: charges
    // what it holds beyond its admission, committing the finished items until that fits, so the
    // curves after it wait. Returns the whole charge.
    std::uint64_t Recharge(std::uint64_t charged, std::uint64_t points) {
        const std::uint64_t cost = MemoryBudget::CostOf(points);
        if (cost <= charged) return charged;
        while (!budget_.TryAcquire(cost - charged)) {
            if (pending_.empty()) {
                budget_.Charge(cost - charged);
                break;
            }
            CommitFront();
        }
        return cost;
    }
    // Gives back an admission that brought no item (the file had no more curves).
    void Unadmit(std::uint64_t charge) {
        --inFlight_;
        budget_.Release(charge);
    }

    // An item read on this thread after its admission; the workers analyse it when analyse is
    // set.
    void AddItem(Item item, bool analyse, std::uint64_t charge) {
        if (pool_.empty()) {
            if (analyse) steps_.Analyse(item);
            steps_.Commit(item);
            Unadmit(charge);
            return;
        }
        auto task = std::make_unique<Task>();
        task->Charged = charge;
        task->Items.push_back(std::move(item));
        Dispatch(std::move(task), analyse);
    }

    // Commits everything added and stops the workers; once a stop is requested, only the items
    // before the first that no worker had begun.
    void Finish() {
        while (!pending_.empty() && !Stopping()) CommitFront();
        if (!pending_.empty()) {
            {
                std::lock_guard lock(mutex_);
                for (Task* task : queue_) {
                    task->Dropped = true;
                    task->Done = true;
                }
                queue_.clear();
            }
            bool inOrder = true;
            while (!pending_.empty()) {
                inOrder = inOrder && !pending_.front()->Dropped;
                if (inOrder) {
                    CommitFront();
                } else {
                    DropFront();
                }
            }
        }
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        workAvailable_.notify_all();
        for (std::thread& thread : pool_)
            if (thread.joinable()) thread.join();
    }

  private:
    // A file the workers read: each through its own clone; through the file itself, one at a
    // time, when it cannot be cloned.
    struct SharedFile {
        std::shared_ptr<CurveFile> File;
        std::mutex Lock;
    };
    struct Task {
        std::shared_ptr<SharedFile> File; // null: the items were read on the calling thread
        std::size_t FileIndex = 0, First = 0;
        std::vector<Item> Items;
        std::uint64_t Charged = 0; // the items' memory budget
        bool Done = false;
        bool Dropped = false; // taken off the queue unread by a stop
    };

    static std::optional<std::uint64_t> Hint(std::size_t points) {
        if (points == 0) return std::nullopt;
        return points;
    }

    void Dispatch(std::unique_ptr<Task> task, bool work) {
        if (work) {
            std::lock_guard lock(mutex_);
            queue_.push_back(task.get());
        } else {
            task->Done = true;
        }
        pending_.push_back(std::move(task));
        if (work) workAvailable_.notify_one();
    }

    std::size_t HintOf(SharedFile& shared, std::size_t k) {
        std::lock_guard lock(shared.Lock);
        return shared.File->PointCountHint(k);
    }

    // The front item, once a worker that began it is done, given up uncommitted.
    void DropFront() {
        std::unique_ptr<Task> task = std::move(pending_.front());
        pending_.pop_front();
        WaitFor(*task);
        inFlight_ -= std::min(inFlight_, task->Items.size());
        budget_.Release(task->Charged);
    }

    // Waits until the task is done, calling Idle first when it is not yet.
    void WaitFor(Task& task) {
        std::unique_lock lock(mutex_);
        if (!task.Done && steps_.Idle) {
            lock.unlock();
            steps_.Idle();
            lock.lock();
        }
        taskDone_.wait(lock, [&] { return task.Done; });
    }

    void CommitFront() {
        std::unique_ptr<Task> task = std::move(pending_.front());
        pending_.pop_front();
        WaitFor(*task);
        for (Item& item : task->Items) {
            steps_.Commit(item);
            --inFlight_;
        }
        task->Items.clear();
        budget_.Release(task->Charged);
    }

    void Worker() {
        std::shared_ptr<SharedFile> from; // the file this worker's clone reads
        std::unique_ptr<CurveFile> own;
        for (;;) {
            Task* task = nullptr;
            {
                std::unique_lock lock(mutex_);
                workAvailable_.wait(lock, [&] { return finished_ || !queue_.empty(); });
                if (queue_.empty()) return;
                task = queue_.front();
                queue_.pop_front();
            }
            if (!task->File) {
                for (Item& item : task->Items) steps_.Analyse(item);
            } else {
                if (from != task->File) {
                    std::string reason;
                    own = task->File->File->Clone(reason);
                    from = task->File;
                }
                std::unique_lock<std::mutex> shared;
                CurveFile* file = own.get();
                if (file == nullptr) {
                    shared = std::unique_lock(task->File->Lock);
                    file = task->File->File.get();
                }
                file->WillRead(task->First, task->Items.size());
                for (std::size_t k = 0; k < task->Items.size(); ++k) {
                    std::string reason;
                    file->Seek(task->First + k, reason);
                    steps_.ReadAndAnalyse(*file, task->FileIndex, task->First + k, task->Items[k]);
                }
            }
            {
                std::lock_guard lock(mutex_);
                task->Done = true;
            }
            taskDone_.notify_all();
        }
    }

    Steps steps_;
    MemoryBudget budget_;
    std::function<std::uint64_t()> room_;
    std::function<bool()> stopped_;
    std::size_t window_ = 8;
    std::size_t inFlight_ = 0; // admitted, not yet committed (the calling thread's count)
    std::deque<std::unique_ptr<Task>> pending_; // in order; the front is committed next
    std::mutex mutex_;
    std::condition_variable workAvailable_, taskDone_;
    std::deque<Task*> queue_; // waiting for a worker
    bool finished_ = false;
    std::vector<std::thread> pool_;
};

} // namespace quorvex
