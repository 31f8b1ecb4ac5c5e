// Server start-up, listeners and worker threads.
//
// start_server_threads reads the configuration, connects the data sources
// and opens the listeners: the local request socket "zrnx_pipe" in the run
// folder (unless EnableNamedPipe is 0), the request port (6018) and the
// preset port (6028); it then starts one listener thread for each and the
// mail delivery thread. Every accepted connection is handed to a worker of
// one pool, which serves exactly one request on it (or, on the preset port,
// reads one preset registration). At most the set number of connections are
// served at once (kMaxWorkers unless set lower); while all workers are
// busy the listeners accept nothing and new connections wait in the listen
// queue. Pause holds the two request listeners (local socket and
// request port) without any lock held: connections wait in the listen queue
// until continue, while the preset listener, running requests, mail
// delivery and housekeeping go on. The pool keeps a core of threads (kCoreWorkersPerCpu per
// processor, at least kMinCoreWorkers) and starts more on demand up to the
// bound; a thread beyond the core that stays idle kWorkerIdleMs ends. While
// the core is busy, a listener waits up to kCoreWaitMs for one of its jobs
// to end before it takes a worker beyond it: quick pages then run on the
// core's threads, and pages that wait long cost one such wait (see
// platform/worker_pool.h).
//
// A request must arrive whole within kSocketTimeoutMs of its worker taking
// the connection; the drain after a request that did not arrive whole is
// part of that time.
//
// Connections on the TCP ports are accepted only from the addresses of
// AllowedClients; any other is closed and logged before a packet is read.
// A worker thread that cannot be started costs that one connection (closed,
// not counted, logged); an accept that fails for lack of descriptors pauses
// briefly, and such a run of failures is logged when it starts and when it
// ends, with its count. At start-up the soft limit of descriptors is raised
// to the hard limit. The listeners run until stop_server: it closes them,
// removes the local socket file zrnx_pipe that this server made (not one
// that another server made in its place), lets the running requests finish (up to its grace time; the rest are cut
// off when the process ends), removes the spool files of mails left
// unfinished, and, when every request finished, frees the configuration and
// disconnects the data sources.
//
// Each connection on the local socket and the request port counts as a
// connected user while its worker runs (runtime/status.h); the preset port
// is not counted.
#pragma once

#include <cstdint>

#include "platform/worker_pool.h"
#include "proto/items.h"  // kPipeName and the default ports

namespace zrn {

constexpr int32_t kSocketTimeoutMs = 20000;          // send and receive time-outs
constexpr int32_t kHousekeepingPeriodMs = 3600000;   // waiting mail is looked for hourly
constexpr int32_t kAcceptPauseMs = 100;              // after an accept that lacked descriptors
constexpr int32_t kStopGraceMs = 15000;              // running requests may finish at a stop
constexpr int32_t kMaxWorkers = 1024;             // connections served at once
constexpr int32_t kCoreWorkersPerCpu = 4;
constexpr int32_t kMinCoreWorkers = 16;
constexpr int32_t kWorkerIdleMs = 60000;          // an idle thread beyond the core ends
constexpr int32_t kCoreWaitMs = 10;              // a connection beyond the core waits for it

// The TCP ports to listen on (0 lets the system choose; for tests). Set
// before start_server_threads.
void set_server_ports(int request_port, int preset_port);

// Reads the configuration, connects the data sources, makes the private
// folder of temporary names, removes the unfinished spool files an earlier
// process left, opens the listeners and starts the listener threads and the
// delivery thread. 1 when all started; 0 when a TCP port cannot be opened
// or a thread cannot be created (start_failure_text then says why). A
// local socket that cannot be opened (a live server already holds it, or
// the run folder cannot be made) is logged and the server goes on without
// it (start_warning_text).
int start_server_threads();
// Why start_server_threads gave 0 ("" otherwise).
const char* start_failure_text();
// The system's error number of that failure (such as EADDRINUSE); 0 when
// start_server_threads did not fail.
int start_failure_error();
// Why the server runs without its local request socket ("" when it has it
// or it is switched off).
const char* start_warning_text();
// The ports actually listened on (after start_server_threads).
int request_port();
int preset_port();

// Holds and releases the request listeners. Pausing a paused server, or
// continuing a running one, changes nothing.
void pause_request_listeners();
void continue_request_listeners();

// The orderly stop (see above); the process ends right after it. Waits at
// most grace_ms. 1 when every request finished; 0 when some were cut off.
int stop_server(int32_t grace_ms);

// Starts the housekeeping thread at the lowest priority: at its start and
// then every hour it wakes the delivery thread when mail waits in the spool
// folder, and removes the uploaded files that have lain in the \temp folder
// for more than an hour.
void start_housekeeping_thread();

// The most connections served at once, 1 to kMaxWorkers; set before
// start_server_threads.
void set_max_workers(int32_t count);

// Starts the worker pool's threads (see platform/worker_pool.h). Tests put
// one that fails in place of the standard starter (null restores it) to
// show that a worker that cannot be started costs its connection only.
void set_worker_starter(ThreadStarter starter);

// Thread bodies. The listeners own their listening socket; the workers own
// their connected socket and close it.
void pipe_listener_thread(int listener);
void tcp_listener_thread(int listener);
void preset_listener_thread(int listener);
void pipe_connection_thread(int connection);
void tcp_connection_thread(int connection);
void preset_connection_thread(int connection);
void housekeeping_thread();

}  // namespace zrn
