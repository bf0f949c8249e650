# Sourced by the measuring scripts: the project's packages and GNU time
# (/usr/bin/time -v gives the peak resident memory), installed when missing.
tools/setup.sh
if ! dpkg -s time >/dev/null 2>&1; then
    sudo_cmd=""
    [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq time >/dev/null
fi
