#pragma once

// The batched edge fetcher: the neighbours of many frontier nodes along one resolved letter,
// visible in the search's time view, with one SQL statement per batch of up to `chunk` nodes
// (the node list is bound to `rarray` as one parameter). Statement texts are built once per
// shape and search. Relationship classification (for letters that distinguish relationships)
// is read at most once per search, so every statement of a search sees one classification.

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qn-core/exec.h"
#include "qn-core/id.h"
#include "qn-exec/path/flat_map.h"
#include "qn-exec/path/resolve.h"
#include "qn-exec/path/row.h"
#include "qn-exec/scan.h"

namespace qn_exec::path::fetch {

using automaton::Dir;
using qn_core::ObjectId;
using qn_core::Result;
using row::HopKind;

// One neighbour: the frontier node it was fetched for, the statement, the node reached, the
// predicate (or the virtual predicate marker), the hop kind and the letter's direction.
struct Nb {
  ObjectId from;
  ObjectId eid;
  ObjectId to;
  std::int64_t p = 0;
  HopKind kind = HopKind::Stored;
  Dir dir = Dir::Forward;
  friend bool operator==(const Nb&, const Nb&) = default;
};

// Neighbour buffers handed from one fetch to the next, across levels and searches: a level's
// neighbours can run to megabytes, and memory fresh from the system costs a page fault per
// page on first touch. Holds a few buffers, bounded in number and in their bytes together;
// shared by the threads of an engine.
class NbBuffers {
 public:
  static constexpr std::size_t kKeep = 4;                // buffers held at most
  static constexpr std::size_t kMaxBytes = 16u << 20;  // held at most, all buffers together

  std::vector<Nb> take();
  void give(std::vector<Nb>&& buffer);
  std::size_t held() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::vector<Nb>> free_;
  std::size_t bytes_ = 0;
};

// The neighbours of one fetch grouped by frontier node; within a node ascending by statement,
// then kind, then direction (ties keep their arrival order). Nodes without neighbours have no
// entry. One flat buffer holds every neighbour; with a pool it is taken from and returned to it.
class NbMap {
 public:
  NbMap() = default;
  explicit NbMap(NbBuffers* pool) : pool_(pool) {
    if (pool_) all_ = pool_->take();
  }
  NbMap(NbMap&& o) noexcept
      : all_(std::move(o.all_)), index_(std::move(o.index_)), pool_(std::exchange(o.pool_, nullptr)) {}
  NbMap& operator=(NbMap&& o) noexcept {
    if (this != &o) {
      release();
      all_ = std::move(o.all_);
      index_ = std::move(o.index_);
      pool_ = std::exchange(o.pool_, nullptr);
    }
    return *this;
  }
  NbMap(const NbMap&) = delete;
  NbMap& operator=(const NbMap&) = delete;
  ~NbMap() { release(); }

  // Neighbours of `node`; empty when it has none. Valid while the map lives unchanged.
  std::span<const Nb> of(ObjectId node) const;
  // Number of nodes with at least one neighbour.
  std::size_t size() const { return index_.size(); }
  bool empty() const { return index_.empty(); }

  void add(const Nb& nb) { all_.push_back(nb); }
  // Groups and orders what was added; call once, after the last add.
  void finish();

 private:
  void release() {
    if (pool_) pool_->give(std::move(all_));
    pool_ = nullptr;
  }

  std::vector<Nb> all_;
  FlatMap<ObjectId, std::pair<std::uint32_t, std::uint32_t>, IdHash> index_;  // offset, count
  NbBuffers* pool_ = nullptr;
};

// Where a search gets its neighbours. The engine hands in a Fetcher; tests may hand in a
// graph of their own.
class EdgeSource {
 public:
  virtual ~EdgeSource() = default;
  [[nodiscard]] virtual Result<NbMap> fetch(const resolve::RLetter& letter, std::span<const ObjectId> frontier) = 0;
};

// Statement shape: low byte 2 (one predicate) or 3 (other relationships) with the direction in
// the high byte; for virtual letters the direction in the low byte and the hop kind in the high.
using Shape = std::uint16_t;

struct Built {
  std::string sql;
  std::vector<qn_core::SqlValue> params;  // template: ?1 the node list, ?2 the predicate, then the view's
};

// Whether a statement counts as a relationship, under the search's view.
struct Rv {
  std::optional<std::int64_t> rdf_type;
  std::unordered_set<std::int64_t> edge_true;
  std::unordered_set<std::int64_t> edge_false;
  std::unordered_set<std::int64_t> sys_ids;

  // The statement (s, p, o).
  bool passes(std::int64_t p, std::int64_t s, std::int64_t o) const;
};

// One per search, used by the thread that runs it; all statements run on that search's
// connection, inside its transaction.
class Fetcher final : public EdgeSource {
 public:
  // `chunk` 0 is taken as 1. Neighbour buffers come from `buffers` when given.
  Fetcher(qn_core::Executor& executor, scan::ResolvedView view, std::size_t chunk, NbBuffers* buffers = nullptr);

  [[nodiscard]] Result<NbMap> fetch(const resolve::RLetter& letter, std::span<const ObjectId> frontier) override;
  // The statement of `shape`, built on first use and kept.
  const Built& build(Shape shape);
  [[nodiscard]] Result<void> load_rv();

 private:
  scan::ResolvedView view_;
  std::optional<Rv> rv_;
  qn_core::Executor& executor_;
  std::unordered_map<Shape, Built> built_;
  std::size_t chunk_;
  std::vector<ObjectId> filtered_;  // reused per fetch
  NbBuffers* buffers_;
};

}  // namespace qn_exec::path::fetch
