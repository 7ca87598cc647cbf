# The node's Kubernetes, container and set-up logs, added to the gathering folder; then
# everything under C:\Windows\Temp\harlo_log is compressed into C:\Windows\Temp\support-bundle.zip
# and the folder removed.
$ErrorActionPreference = 'Continue'
$root = 'C:\Windows\Temp\harlo_log'
$out = Join-Path $root $env:COMPUTERNAME
$zip = 'C:\Windows\Temp\support-bundle.zip'
try {
    New-Item -ItemType Directory -Path $out -Force -ErrorAction Stop | Out-Null
} catch {
    Write-Output "Cannot create $out : $($_.Exception.Message)"
    exit 1
}

function Copy-Source([string]$Source, [string]$Destination) {
    if (-not (Test-Path $Source)) {
        Write-Output "$Source does not exist: skipped"
        return
    }
    try {
        New-Item -ItemType Directory -Path $Destination -Force | Out-Null
        Copy-Item -Path $Source -Destination $Destination -Recurse -Force -ErrorAction Stop
    } catch {
        Write-Output "Copying $Source failed: $($_.Exception.Message)"
    }
}

foreach ($dir in 'C:\var\log\wevel', 'C:\var\log\registry', 'C:\var\log\pods', 'C:\var\log\containers', 'C:\var\log\kubelet') {
    Copy-Source $dir $out
}
Copy-Source 'C:\Program Files\Cloudbase Solutions\Cloudbase-Init\log\*' (Join-Path $out 'CloudbaseInit')
foreach ($f in 'setupact.log', 'setuperr.log') {
    Copy-Source (Join-Path 'C:\Windows\Panther' $f) (Join-Path $out 'FirstBoot')
}

try {
    Compress-Archive -Path (Join-Path $root '*') -DestinationPath $zip -CompressionLevel Optimal -Force -ErrorAction Stop
    Remove-Item -Path $root -Recurse -Force -ErrorAction Stop
} catch {
    Write-Output "Packing the logs failed: $($_.Exception.Message)"
    exit 1
}
