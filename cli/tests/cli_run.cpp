/*
 * Starts the built tool with posix_spawn, with its standard output and error sent into two
 * temporary files, and waits for it. It then reads both files back and removes them. The status
 * stays -1 unless the child exits normally.
 */
#include "cli/tests/cli_run.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

CliResult RunCli(const std::vector<std::string>& args) {
    char out_path[] = "/tmp/cli-out-XXXXXX";
    char err_path[] = "/tmp/cli-err-XXXXXX";
    int out_fd = mkstemp(out_path);
    int err_fd = mkstemp(err_path);
    CliResult result;
    // If either temporary file cannot be made, nothing runs and the empty result with status -1
    // comes back.
    if (out_fd < 0 || err_fd < 0) {
        return result;
    }
    std::vector<char*> argv;
    std::string program = IMAGEHARBOR_CLI;
    argv.push_back(program.data());
    // posix_spawn takes writable char pointers, so the arguments are copied into strings owned
    // here that live until the spawn is done.
    std::vector<std::string> copies(args);
    for (std::string& arg : copies) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
            result.status = WEXITSTATUS(status);
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out_fd);
    close(err_fd);
    // The files are read only after the child has been waited for and both descriptors are closed.
    result.out = Slurp(out_path);
    result.err = Slurp(err_path);
    unlink(out_path);
    unlink(err_path);
    return result;
}
