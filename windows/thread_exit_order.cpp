// Makes thread-local objects of MinGW-w64 builds be destroyed before their storage is freed when a thread ends.
//
// With the posix thread model, GCC keeps thread-local variables in storage
// that winpthreads frees through a thread-specific key, and the C++ run-time
// destroys thread-local objects through a second key. winpthreads runs key
// destructors in the order the keys were created. The storage key is created
// by the first thread-local access, which comes before the first
// registration of a destructor, so without help a worker thread frees its
// thread-local objects and then runs their destructors on freed memory, and
// the process dies as the thread ends. Registering one destructor before any
// thread-local variable is touched creates the run-time's key first.
#if defined(__MINGW32__) && !defined(_MSC_VER)

extern "C" int __cxa_thread_atexit(void (*destructor)(void*), void* object, void* dso_handle);
extern "C" void* __dso_handle;

namespace {

char g_anchor;

void Nothing(void*) {}

// Priority 101 runs before the constructors of ordinary static objects.
__attribute__((constructor(101))) void CreateDestructorKeyFirst()
{
    __cxa_thread_atexit(Nothing, &g_anchor, &__dso_handle);
}

}  // namespace

#endif
