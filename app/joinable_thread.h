// Ending the program's joinable workers (the scan and download threads).
#ifndef APP_JOINABLE_THREAD_H
#define APP_JOINABLE_THREAD_H

// Asks a worker that still runs to stop and waits for it (Delete waits for a
// joinable thread), joins one that has finished, then frees it: a finished
// worker deleted without Wait() would leave its thread unjoined. null after.
template <typename Worker> void end_joinable_thread(Worker*& worker) {
    if (worker == nullptr) {
        return;
    }
    if (worker->IsRunning()) {
        worker->Delete();
    } else {
        worker->Wait();
    }
    delete worker;
    worker = nullptr;
}

#endif
