#!/usr/bin/env bash
# Runs a command that installs for every user (dpkg -i, unopkg add --shared)
# so that the machine never sees it: in a private mount namespace where each
# folder named is an overlay whose writes go to a tmpfs of the namespace's
# own, gone when the command ends. Root only; where the namespace or the
# overlays cannot be made, the command is not run and the test is skipped
# (77) with the reason. The command sees ZANBOK_PRIVATE_ROOT, the folders
# made private, separated by spaces.
#
#   in_private_root.sh FOLDER... -- COMMAND [ARGUMENT...]
set -euo pipefail
skip() { echo "skipped: $*; run as it is, it would change the machine"; exit 77; }
folders=()
while [[ $# -gt 0 && $1 != -- ]]; do folders+=("$1"); shift; done
[[ $# -gt 1 && ${#folders[@]} -gt 0 ]] || { echo "usage: $0 FOLDER... -- COMMAND [ARGUMENT...]" >&2; exit 2; }
shift

if [[ -z ${ZANBOK_PRIVATE_LAYERS:-} ]]; then
    [[ $(id -u) == 0 ]] || skip "a private mount namespace needs root"
    command -v unshare > /dev/null || skip "no unshare on this machine"
    # unshare refuses where it cannot make one (in a chroot whose root is no
    # mount point, say): that is a skip too, not the command's failure.
    if ! err=$(unshare --mount --propagation private true 2>&1); then
        skip "no private mount namespace here: $err"
    fi
    # Outside every folder made private, so that no overlay hides it.
    layers=$(mktemp -d /tmp/zanbok-private-root.XXXXXX)
    trap 'rmdir "$layers"' EXIT
    status=0
    ZANBOK_PRIVATE_LAYERS=$layers unshare --mount --propagation private \
        bash "$0" "${folders[@]}" -- "$@" || status=$?
    exit $status
fi

# In the namespace: a tmpfs for the overlays' upper layers, then the overlays.
layers=$ZANBOK_PRIVATE_LAYERS
unset ZANBOK_PRIVATE_LAYERS
if ! err=$(mount -t tmpfs zanbok-layers "$layers" 2>&1); then
    skip "no tmpfs in a private mount namespace here: $err"
fi
for folder in "${folders[@]}"; do
    [[ -d $folder ]] || continue
    layer=$layers/${folder//\//_}
    mkdir -p "$layer/upper" "$layer/work"
    if ! err=$(mount -t overlay zanbok-overlay \
                   -o "lowerdir=$folder,upperdir=$layer/upper,workdir=$layer/work" "$folder" 2>&1); then
        skip "no overlay over $folder here: $err"
    fi
done
export ZANBOK_PRIVATE_ROOT="${folders[*]}"
status=0
"$@" || status=$?
echo "private root: $(find "$layers" -mindepth 3 -path '*/upper/*' | wc -l) paths written under" \
     "${folders[*]} stayed in the namespace"
exit $status
