# Operating-system diagnostics of a Windows node, gathered into
# C:\Windows\Temp\harlo_log\<host name>. First a memory check: with more than 20% of the
# physical memory available it writes memory_usage.out for the collector; otherwise it stops.
param(
    [int]$HoursAgo = 100000,
    [bool]$SkipCollectWindowEvent = $false
)

$ErrorActionPreference = 'Continue'
$startTime = (Get-Date).AddHours(-$HoursAgo)
$out = Join-Path 'C:\Windows\Temp\harlo_log' $env:COMPUTERNAME
New-Item -ItemType Directory -Path $out -Force | Out-Null

function Save-Json([string]$Name, [scriptblock]$Block, [int]$Depth = 4) {
    try {
        & $Block | ConvertTo-Json -Depth $Depth | Out-File -FilePath (Join-Path $out $Name) -Encoding utf8
    } catch {
        $_.Exception.Message | Out-File -FilePath (Join-Path $out $Name) -Encoding utf8
    }
}

# Memory check.
$os = Get-CimInstance Win32_OperatingSystem
$totalKb = [double]$os.TotalVisibleMemorySize
$freeKb = [double]$os.FreePhysicalMemory
$usedPct = [math]::Round((($totalKb - $freeKb) / $totalKb) * 100, 2)
$availablePct = [math]::Round(($freeKb / $totalKb) * 100, 2)
Write-Output "Memory used: $usedPct%"
Write-Output "Memory available: $availablePct%"
if ($availablePct -gt 20) {
    "Memory used: $usedPct%, available: $availablePct%" | Out-File -FilePath (Join-Path $out 'memory_usage.out') -Encoding utf8
} else {
    Write-Output "Available memory $availablePct% is below the threshold of 20%: log collection skipped"
    exit 0
}

function Get-OwnerProcess($Id) {
    $p = Get-Process -Id $Id -ErrorAction SilentlyContinue
    if ($p) { @{ Name = $p.ProcessName; Path = $p.Path } } else { @{ Name = $null; Path = $null } }
}

# Network.
Save-Json 'ip_addresses.json' { Get-NetIPAddress }
Save-Json 'net_adapters.json' { Get-NetAdapter }
Save-Json 'net_routes.json' { Get-NetRoute }
Save-Json 'udp_endpoints.json' {
    Get-NetUDPEndpoint | ForEach-Object {
        $o = Get-OwnerProcess $_.OwningProcess
        [pscustomobject]@{ LocalAddress = $_.LocalAddress; LocalPort = $_.LocalPort; OwningProcess = $_.OwningProcess; ProcessName = $o.Name; ProcessPath = $o.Path }
    }
}
Save-Json 'tcp_connections.json' {
    Get-NetTCPConnection | ForEach-Object {
        $o = Get-OwnerProcess $_.OwningProcess
        [pscustomobject]@{ LocalAddress = $_.LocalAddress; LocalPort = $_.LocalPort; RemoteAddress = $_.RemoteAddress; RemotePort = $_.RemotePort; State = "$($_.State)"; OwningProcess = $_.OwningProcess; ProcessName = $o.Name; ProcessPath = $o.Path }
    }
}

# Processors, disks and memory.
Save-Json 'processor.json' { Get-CimInstance Win32_Processor }
Save-Json 'processor_counters.json' { (Get-Counter '\Processor(*)\% Processor Time').CounterSamples }
Save-Json 'drives.json' { Get-PSDrive -PSProvider FileSystem }
Save-Json 'volumes.json' { Get-Volume }
Save-Json 'partitions.json' { Get-Partition }
Save-Json 'logical_disk_counters.json' { (Get-Counter '\LogicalDisk(*)\*').CounterSamples }
Save-Json 'os_memory.json' { $os | Select-Object TotalVisibleMemorySize, FreePhysicalMemory, TotalVirtualMemorySize, FreeVirtualMemory }
Save-Json 'memory_counters.json' { (Get-Counter '\Memory\*').CounterSamples }
Save-Json 'memory_summary.json' {
    [pscustomobject]@{ TotalMiB = [math]::Round($totalKb / 1024, 2); UsedMiB = [math]::Round(($totalKb - $freeKb) / 1024, 2); AvailableMiB = [math]::Round($freeKb / 1024, 2) }
}
Save-Json 'processes.json' {
    Get-Process | Select-Object Id, ProcessName, Path, BasePriority, PriorityClass, StartTime, StartInfo, TotalProcessorTime, UserProcessorTime, PrivilegedProcessorTime, WorkingSet64, PeakWorkingSet64, PrivateMemorySize64, VirtualMemorySize64, PagedMemorySize64, NonpagedSystemMemorySize64, Threads, Modules
} 10
Save-Json 'network_interface_counters.json' { (Get-Counter '\Network Interface(*)\*').CounterSamples }

# Container metrics of the node.
try {
    (Invoke-WebRequest -UseBasicParsing -Uri 'http://localhost:9113/metrics' -TimeoutSec 30).Content | Out-File -FilePath (Join-Path $out 'container_metrics.out') -Encoding utf8
} catch {
    $_.Exception.Message | Out-File -FilePath (Join-Path $out 'container_metrics.out') -Encoding utf8
}

# Registry of the services, kubelet and containerd.
foreach ($key in 'HKLM:\SYSTEM\CurrentControlSet\Services', 'HKLM:\SYSTEM\CurrentControlSet\Services\kubelet', 'HKLM:\SYSTEM\CurrentControlSet\Services\containerd') {
    $name = ($key -replace '[:\\]', '_') + '.json'
    Save-Json $name { Get-ChildItem -Path $key -Recurse -ErrorAction SilentlyContinue | Get-ItemProperty }
}

# containerd.
$diag = Join-Path $out 'Containerd_Diagnostic'
New-Item -ItemType Directory -Path $diag -Force | Out-Null
Copy-Item -Path 'C:\Program Files\containerd\config.toml' -Destination $diag -ErrorAction SilentlyContinue
& 'C:\Program Files\containerd\containerd.exe' config dump 2>&1 | Out-File -FilePath (Join-Path $diag 'config_dump.out') -Encoding utf8
foreach ($item in @(@('info', 'crictl_info.json'), @('stats', 'crictl_stats.out'), @('pods', 'crictl_pods.out'), @('ps', 'crictl_containers.out'))) {
    & crictl $item[0] 2>&1 | Out-File -FilePath (Join-Path $diag $item[1]) -Encoding utf8
}
$since = @($startTime, (Get-Date).AddYears(-2)) | Sort-Object -Descending | Select-Object -First 1
Save-Json 'containerd_system_events.json' {
    Get-WinEvent -FilterHashtable @{ LogName = 'System'; StartTime = $since } -ErrorAction SilentlyContinue | Where-Object { $_.Message -match 'containerd' }
}

# Event logs.
if (-not $SkipCollectWindowEvent) {
    $logs = @(
        'Security', 'System', 'Application',
        'Microsoft-Windows-Kernel-Boot*', 'Microsoft-Windows-Kernel-General*', 'Microsoft-Windows-Kernel-Power*',
        'Microsoft-Windows-Hyper-V*', 'Microsoft-Windows-Host-Network-Service*', 'Microsoft-Windows-Containers*',
        'Microsoft-Windows-TCPIP*', 'Microsoft-Windows-DNS-Client*', 'Microsoft-Windows-Dhcp-Client*',
        'Microsoft-Windows-NetworkProfile*', 'Microsoft-Windows-SMBClient*', 'Microsoft-Windows-Storage*',
        'Microsoft-Windows-Ntfs*', 'Microsoft-Windows-WindowsUpdateClient*', 'Microsoft-Windows-TaskScheduler*',
        'Microsoft-Windows-GroupPolicy*', 'Microsoft-Windows-PowerShell*', 'Microsoft-Client-Licensing-Platform*'
    )
    foreach ($log in $logs) {
        $file = ($log -replace '[\*\\/]', '') + '_event.json'
        Save-Json $file { Get-WinEvent -FilterHashtable @{ LogName = $log; StartTime = $startTime } -ErrorAction SilentlyContinue }
    }
}

Write-Output "Data saved in $out"
