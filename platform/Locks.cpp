/*
 * Each ReaderWriterLock method forwards to the matching pthread_rwlock call, with default
 * attributes. Only TryAcquireExclusive passes a result on: true when pthread_rwlock_trywrlock
 * returns zero.
 */
#include "platform/Locks.h"

namespace platform {

ReaderWriterLock::ReaderWriterLock() { pthread_rwlock_init(&lock_, nullptr); }
ReaderWriterLock::~ReaderWriterLock() { pthread_rwlock_destroy(&lock_); }
void ReaderWriterLock::AcquireExclusive() { pthread_rwlock_wrlock(&lock_); }
void ReaderWriterLock::ReleaseExclusive() { pthread_rwlock_unlock(&lock_); }
bool ReaderWriterLock::TryAcquireExclusive() { return pthread_rwlock_trywrlock(&lock_) == 0; }
void ReaderWriterLock::AcquireShared() { pthread_rwlock_rdlock(&lock_); }
void ReaderWriterLock::ReleaseShared() { pthread_rwlock_unlock(&lock_); }

}  // namespace platform
