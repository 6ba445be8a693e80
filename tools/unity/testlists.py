#!/usr/bin/env python3
"""Whether each ctest entry runs the same tests with the test files batched as without.

    tools/unity/testlists.py PLAIN_BUILD UNITY_BUILD

Both builds built; UNITY_BUILD with PLV_UNITY_BUILD=ON, PLAIN_BUILD without.
Each entry of either that runs a gtest program (one whose command names
--plv_test_file or whose program is in the build folder) is run with
--gtest_list_tests in both (the names, not the parameters they print); any
other entry must have the same command in both. Prints each entry whose list or command differs, or that one build
lacks, and exits 1 when there is one.
"""
import json
import os
import subprocess
import sys
from multiprocessing import Pool


def entries(build):
    listing = subprocess.run(['ctest', '--test-dir', build, '--show-only=json-v1'], capture_output=True, text=True,
                             check=True).stdout
    found = {}
    for test in json.loads(listing)['tests']:
        properties = {p['name']: p['value'] for p in test.get('properties', [])}
        found[test['name']] = (test['command'], properties.get('WORKING_DIRECTORY'))
    return found


def is_gtest(build, command):
    return (any(a.startswith('--plv_test_file=') for a in command)
            or os.path.realpath(command[0]).startswith(os.path.realpath(build) + os.sep))


def tests_of(job):
    name, command, where = job
    env = dict(os.environ, ASAN_OPTIONS='intercept_tls_get_addr=0')
    run = subprocess.run(command + ['--gtest_list_tests'], capture_output=True, text=True, cwd=where, env=env)
    if run.returncode != 0:
        return name, f'(exit status {run.returncode}: {run.stderr.strip()[-300:]})'
    # A parameterised test's line shows its parameter, which may print addresses of this run.
    return name, ''.join(line.split('  # ')[0] + '\n' for line in run.stdout.splitlines())


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    builds = [os.path.abspath(a) for a in sys.argv[1:]]
    found = [entries(b) for b in builds]
    differ = []
    jobs = [[], []]
    for name in sorted(set(found[0]) | set(found[1])):
        if name not in found[0] or name not in found[1]:
            differ.append(f'{name}: only in {builds[0] if name in found[0] else builds[1]}')
            continue
        gtest = [is_gtest(b, f[name][0]) for b, f in zip(builds, found)]
        if gtest[0] != gtest[1] or not gtest[0]:
            if found[0][name] != found[1][name]:
                differ.append(f'{name}: commands differ')
            continue
        for i in range(2):
            command, where = found[i][name]
            jobs[i].append((name, command, where or builds[i]))
    with Pool(4) as pool:
        lists = [dict(pool.map(tests_of, j)) for j in jobs]
    for name in sorted(lists[0]):
        if lists[0][name] != lists[1][name] or lists[0][name].startswith('(exit'):
            differ.append(f'{name}: tests differ\n  {lists[0][name][:300]!r}\n  {lists[1][name][:300]!r}')
    for line in differ:
        print(line)
    print(f'{len(found[1])} entries, {len(lists[0])} listed in both builds, {len(differ)} differ')
    sys.exit(1 if differ else 0)


if __name__ == '__main__':
    main()
