#include "engine/db/pool_table.h"

#include <string.h>

#include <atomic>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/locks.h"

namespace zrn {
namespace {

// The pool of one data source of a list.
struct PoolEntry {
  HeapText name;
  uint64_t list = 0;  // Configuration::data_source_list
  PoolState state = kPoolNotTried;
  std::shared_ptr<ConnectionPool> pool;  // set while connected
};

struct PoolTable {
  std::vector<std::unique_ptr<PoolEntry>> entries;  // under "mutex6"
  std::atomic<uint64_t> generation{0};  // of the live configuration the last pass served
  std::mutex pass;                      // one pass at a time
};

PoolTable& table() {
  static PoolTable* const the_table = new PoolTable;  // lives as long as any request may
  return *the_table;
}

// Under "mutex6".
PoolEntry* find_pool_entry(uint64_t list, const char* name) {
  for (auto& entry : table().entries) {
    if (entry->list == list && text_compare_nocase(entry->name.c_str(), name) == 0) return entry.get();
  }
  return nullptr;
}

// A data source the pass connects, copied under "mutex3".
struct PendingSource {
  HeapText name;
  HeapText user;
  HeapText password;

  ~PendingSource() {
    if (!password.is_null()) explicit_bzero(const_cast<char*>(password.get()), text_len(password.get()));
  }
};

// The pass; the caller holds the pass lock.
void run_pass(const ConfigStore& store) {
  uint64_t generation = 0, list = 0;
  std::vector<std::unique_ptr<PendingSource>> pending;
  std::vector<std::unique_ptr<PoolEntry>> dropped;  // closed once no lock is held
  {
    ConfigRead config(store);
    generation = config->generation;
    list = config->data_source_list;
    LockGuard hold(LockId::kPoolTable);
    if (store.record == nullptr) {
      // The live configuration: the pools of an older list go.
      auto& entries = table().entries;
      for (auto it = entries.begin(); it != entries.end();) {
        if ((*it)->list == list) {
          ++it;
          continue;
        }
        dropped.push_back(std::move(*it));
        it = entries.erase(it);
      }
    }
    for (auto& source : config->data_sources) {
      const PoolEntry* entry = find_pool_entry(list, source->name.c_str());
      if (entry != nullptr && entry->state == kPoolConnected) continue;  // keeps its pool
      auto copy = std::make_unique<PendingSource>();
      if (!text_assign(copy->name, source->name.c_str()) || !text_assign(copy->user, source->user_id.c_str()) ||
          !text_assign(copy->password, source->password.c_str()))
        continue;
      pending.push_back(std::move(copy));
    }
  }
  dropped.clear();
  for (auto& source : pending) {
    // Closed after the locks are let go: a pool made for nothing, or the
    // one it replaces.
    std::shared_ptr<ConnectionPool> pool =
        open_connection_pool(source->name.c_str(), source->user.c_str(), source->password.c_str());
    std::shared_ptr<ConnectionPool> replaced;
    {
      ConfigRead config(store);
      const bool listed = config->data_source_list == list &&
                          find_data_source(config->data_sources, source->name.c_str()) != nullptr;
      if (!listed) continue;  // the list was dropped meanwhile
      LockGuard hold(LockId::kPoolTable);
      PoolEntry* entry = find_pool_entry(list, source->name.c_str());
      if (entry == nullptr) {
        auto made = std::unique_ptr<PoolEntry>(new (std::nothrow) PoolEntry);
        if (made == nullptr || !text_assign(made->name, source->name.c_str())) continue;
        made->list = list;
        try {
          table().entries.push_back(std::move(made));
        } catch (const std::bad_alloc&) {
          // The pool pass runs outside any request and goes on with the other data sources.
          continue;
        }
        entry = table().entries.back().get();
      }
      if (entry->state == kPoolConnected) continue;  // connected meanwhile
      replaced = std::move(entry->pool);
      entry->state = pool ? kPoolConnected : kPoolFailed;
      entry->pool = std::move(pool);
    }
    if (replaced) retire_connection_pool(*replaced);
  }
  if (store.record == nullptr) table().generation.store(generation);
}

}  // namespace

void connect_data_source_pools(const ConfigStore& store) {
  std::lock_guard<std::mutex> one_pass(table().pass);
  run_pass(store);
}

int32_t refresh_configuration_and_pools() {
  std::lock_guard<std::mutex> one_pass(table().pass);
  refresh_configuration();
  run_pass({});
  return 1;
}

void catch_up_data_source_pools() {
  if (table().generation.load() == configuration_generation()) return;
  std::unique_lock<std::mutex> one_pass(table().pass, std::try_to_lock);
  if (!one_pass.owns_lock() || table().generation.load() == configuration_generation()) return;
  run_pass({});
}

PoolState data_source_pool(uint64_t list, const char* name, std::shared_ptr<ConnectionPool>* pool) {
  LockGuard hold(LockId::kPoolTable);
  const PoolEntry* entry = find_pool_entry(list, name);
  if (entry == nullptr) {
    pool->reset();
    return kPoolNotTried;
  }
  *pool = entry->pool;
  return entry->state;
}

std::shared_ptr<ConnectionPool> mark_data_source_failed(const ConnectionPool* pool, HeapText& name) {
  LockGuard hold(LockId::kPoolTable);
  for (auto& entry : table().entries) {
    if (entry->pool.get() != pool) continue;
    entry->state = kPoolFailed;
    text_assign(name, entry->name.c_str());
    return entry->pool;
  }
  return nullptr;
}

void close_data_source_pools() {
  std::vector<std::unique_ptr<PoolEntry>> closing;
  {
    LockGuard hold(LockId::kPoolTable);
    closing.swap(table().entries);
  }
}

}  // namespace zrn
