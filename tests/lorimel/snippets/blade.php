{{-- User list --}}
@extends('layouts.app')
<ul>
@foreach ($users as $user)
    <li>{{ $user->name }} ({{ $user->age + 1 }})</li>
@endforeach
</ul>
@if (count($users) > 10)
    {!! $pagination !!}
@endif
