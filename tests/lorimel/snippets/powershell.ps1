<#
.SYNOPSIS
    Cleans old log files.
#>
param(
    [string]$Path = "C:\logs",
    [int]$Days = 30
)

function Remove-OldLogs {
    param([string]$Dir)
    # find and delete
    $limit = (Get-Date).AddDays(-$Days)
    Get-ChildItem -Path $Dir -Filter *.log |
        Where-Object { $_.LastWriteTime -lt $limit } |
        Remove-Item -Force
    Write-Host "Cleaned $Dir at $(Get-Date)`n"
}

if ($Days -gt 0 -and $true) { Remove-OldLogs -Dir $Path }
