/* Copyright (c) 2026 The Ostrel Upgrade Tool developers.
 * SPDX-License-Identifier: MIT
 *
 * The C interface of an operator-supplied SSH library. The operator may put a shared
 * library into the folder "lib" beside the program and start it with
 * --loadexternallib; the program then runs every SSH session through this library
 * instead of its built-in SSH client.
 *
 * The library exports one C function, OSTREL_EXTERNAL_SSH_ENTRY, that returns a table
 * of function pointers. The program checks the table's abiVersion and structSize when
 * it loads the library and refuses a library built against another version of this
 * header. Every pointer in the table must be set.
 *
 * Threads: the program uses one session from one thread at a time, and different
 * sessions from different threads at once (one per device worker); the library must
 * allow that. version() may be called from any thread.
 *
 * Time limits are in milliseconds. Texts are UTF-8 and NUL-terminated. Text returned
 * by the library stays valid until the next call on the same session (for version(),
 * as long as the library is loaded).
 */
#ifndef OSTREL_CLIENTS_EXTERNAL_SSH_API_H
#define OSTREL_CLIENTS_EXTERNAL_SSH_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Raised whenever the table changes in a way an older program or library cannot use. */
#define OSTREL_EXTERNAL_SSH_ABI_VERSION 1u

/* The name of the exported entry function. */
#define OSTREL_EXTERNAL_SSH_ENTRY "ostrelExternalSshEntry"

#if defined(_WIN32)
#define OSTREL_EXTERNAL_SSH_EXPORT __declspec(dllexport)
#else
#define OSTREL_EXTERNAL_SSH_EXPORT __attribute__((visibility("default")))
#endif

/* Status values of the operations that return an int. */
enum OstrelSshStatus {
    OSTREL_SSH_OK = 0,
    OSTREL_SSH_ERROR = -1,       /* any failure not listed below */
    OSTREL_SSH_AUTH_DENIED = -2, /* the server rejected the user name or password */
    OSTREL_SSH_TIMEOUT = -3,     /* a time limit passed before the operation finished */
    OSTREL_SSH_PEER_REFUSED = -4 /* the host key check refused the server */
};

/* One SSH connection with at most one shell channel; opaque to the program. */
typedef struct OstrelSshSession OstrelSshSession;

typedef struct OstrelSshConnectParams
{
    const char* host;         /* address or name of the server */
    uint16_t port;            /* TCP port, 22 for a PDU */
    const char* user;         /* login name */
    const char* password;     /* password authentication only: no keys, no agent */
    long connectTimeoutMs;    /* establishing the TCP connection */
    long bannerTimeoutMs;     /* receiving the server's identification */
    long authTimeoutMs;       /* password authentication */
    long keepAliveSeconds;    /* send a keep-alive after this long without traffic */
    const char* debugLogPath; /* append the library's diagnostics here; NULL: none */
    /* Called with the server's public key, as the SSH wire-format blob, after the key
     * exchange and before any password is sent. Returns 0 to go on; any other value
     * refuses the server, and connect then returns OSTREL_SSH_PEER_REFUSED. NULL: any key. */
    int (*checkHostKey)(void* context, const unsigned char* keyBlob, size_t keySize);
    void* checkHostKeyContext; /* handed to checkHostKey unchanged */
} OstrelSshConnectParams;

typedef struct OstrelExternalSsh
{
    uint32_t abiVersion; /* OSTREL_EXTERNAL_SSH_ABI_VERSION the library was built with */
    uint32_t structSize; /* sizeof(OstrelExternalSsh) the library was built with */

    /* A text naming the library and its version, for the operator. */
    const char* (*version)(void);

    /* A new unconnected session, or NULL when out of resources. */
    OstrelSshSession* (*create)(void);
    /* Closes whatever is open and frees the session. NULL is allowed. */
    void (*destroy)(OstrelSshSession* session);

    /* Connects and authenticates by password. The server's host key is checked
     * only through params->checkHostKey; the library reads and writes no known-hosts
     * file. Returns OSTREL_SSH_OK, OSTREL_SSH_AUTH_DENIED, OSTREL_SSH_PEER_REFUSED,
     * OSTREL_SSH_TIMEOUT or OSTREL_SSH_ERROR. */
    int (*connect)(OstrelSshSession* session, const OstrelSshConnectParams* params);
    /* The server's SSH identification string once connected, else "". */
    const char* (*serverIdentification)(OstrelSshSession* session);

    /* Opens the shell channel with a pseudo-terminal of the given type and size; the
     * channel's error stream is merged into its output. Returns a status. */
    int (*openShell)(OstrelSshSession* session, const char* term, int columns, int rows);

    /* 1 while the connection is up, 0 when it is closed or lost. */
    int (*isActive)(OstrelSshSession* session);
    /* Bytes that can be read without waiting: 0 or more, or OSTREL_SSH_ERROR. */
    long (*pending)(OstrelSshSession* session);
    /* Reads at most size bytes from the shell, waiting at most timeoutMs (0: do not
     * wait). Returns the number of bytes read (at least 1), 0 at the end of the
     * channel, OSTREL_SSH_TIMEOUT when nothing arrived in time, or OSTREL_SSH_ERROR. */
    long (*read)(OstrelSshSession* session, char* buffer, size_t size, long timeoutMs);
    /* Writes all size bytes to the shell. Returns size, or OSTREL_SSH_ERROR. */
    long (*write)(OstrelSshSession* session, const char* data, size_t size);

    /* Closes the channel and the connection. Returns a status; the session may then
     * only be destroyed. */
    int (*close)(OstrelSshSession* session);

    /* The text of the session's last failure, "" when none. NULL session: the last
     * failure of create(). */
    const char* (*lastError)(OstrelSshSession* session);
} OstrelExternalSsh;

/* The exported entry: the library's table, valid as long as the library is loaded. */
typedef const OstrelExternalSsh* (*OstrelExternalSshEntryFn)(void);

/* What the library defines and exports under the name OSTREL_EXTERNAL_SSH_ENTRY. */
OSTREL_EXTERNAL_SSH_EXPORT const OstrelExternalSsh* ostrelExternalSshEntry(void);

#ifdef __cplusplus
}
#endif

#endif /* OSTREL_CLIENTS_EXTERNAL_SSH_API_H */
